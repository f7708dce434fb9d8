// The pending-notification list refreshes in place: rows of notifications still pending stay,
// only new ones are built. This prints what refreshing a 500-row list with one change costs
// against rebuilding the same list from nothing, both measured in this run.
#include "tests/ui/management/notification_records.h"
#include "ui/management/notifications/live_notification_list_frame.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 500;
constexpr int kRounds = 5;

QVector<QORANotification> ListWith(int changed) {
  std::vector<std::string> ids;
  for (int i = 0; i < kRows; ++i) ids.push_back("note-" + std::to_string(i));
  ids[kRows / 2] = "changed-" + std::to_string(changed);
  return notftest::EnglishList(ids);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  std::vector<qint64> refresh, rebuild;
  LiveNotificationListFrame kept;
  QVector<QORANotification> list = ListWith(0);
  kept.SetNotificationData(&list);
  for (int round = 1; round <= kRounds; ++round) {
    QVector<QORANotification> next = ListWith(round);
    QElapsedTimer clock;
    clock.start();
    kept.SetNotificationData(&next);
    QCoreApplication::processEvents();
    refresh.push_back(clock.nsecsElapsed());

    clock.restart();
    {
      LiveNotificationListFrame fresh;
      fresh.SetNotificationData(&next);
      QCoreApplication::processEvents();
    }
    rebuild.push_back(clock.nsecsElapsed());
  }
  std::sort(refresh.begin(), refresh.end());
  std::sort(rebuild.begin(), rebuild.end());
  const double refreshMs = refresh[kRounds / 2] / 1e6;
  const double rebuildMs = rebuild[kRounds / 2] / 1e6;
  std::printf("notification list, %d rows, one changed (median of %d)\n", kRows, kRounds);
  std::printf("  refresh in place: %8.2f ms\n", refreshMs);
  std::printf("  rebuild:          %8.2f ms\n", rebuildMs);
  std::printf("  refresh / rebuild = %.3f (rebuild is %.1fx the refresh)\n", refreshMs / rebuildMs,
              rebuildMs / refreshMs);
  return 0;
}
