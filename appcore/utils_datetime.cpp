/*
 * Turns a gateway time stamp into local time by its zone suffix: the fields are cut at fixed
 * positions, read with the zone's offset from UTC and then converted.
 */
#include "appcore/utils.h"

#include <QDateTime>

namespace utils {

QString ConvertToLocalDateTime(QString timestamp, QString /*other*/) {
  timestamp = timestamp.trimmed();
  if (timestamp.isEmpty()) return QStringLiteral("NA");

  auto field = [&](int from, int length) { return timestamp.mid(from, length).toInt(); };  // not a number: 0
  static const struct {
    const char* zone;
    int offsetSeconds;
  } kZones[] = {{"UTC", 0}, {"IST", 19800}, {"EDT", -14400}, {"EST", -18000}};

  for (const auto& zone : kZones) {
    if (!timestamp.endsWith(QLatin1String(zone.zone), Qt::CaseInsensitive)) continue;
    // The offset is the zone's time minus UTC: 12:00:00 EST, at -18000 seconds, is 17:00:00 UTC.
    const QDateTime when(QDate(field(0, 4), field(5, 2), field(8, 2)), QTime(field(11, 2), field(14, 2), field(17, 2)),
                         Qt::OffsetFromUTC, zone.offsetSeconds);
    return when.toLocalTime().toString(Qt::TextDate);
  }
  return timestamp;
}

}  // namespace utils
