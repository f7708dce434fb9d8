// Small builders of notification records for the notification screen tests and benchmark.
#pragma once

#include "sdk/qora_records.h"

#include <QVector>

#include <string>
#include <utility>
#include <vector>

namespace notftest {

// One language's version of a notification. An action whose label has no entry in labels gets no
// translated caption.
struct Body {
  std::string lng, subject, message;
  std::vector<std::pair<std::string, std::string>> labels = {};  // action label -> caption
};
// The label is the key into Body::labels; the action is what an answer sends, together with the
// level.
struct Action {
  std::string label, action;
  int level = 0;
};

inline QORANotification Notification(const std::string& id, const std::vector<Body>& bodies,
                                     const std::vector<Action>& actions = {{"Accept", "ACCEPT", 0},
                                                                           {"Reject", "REJECT", 0}}) {
  QORANotification n;
  n.notification_uuid = id;
  // The record carries its count separately, so it is set from the same vector that fills the
  // bodies.
  n.bodyCount = int(bodies.size());
  for (const Body& b : bodies) {
    QORANotificationBody body;
    body.lng = b.lng;
    body.subject = b.subject;
    body.message = b.message;
    // The order is swapped: the pair {"Accept", "Approve"} is stored as caption "Approve" first,
    // then label "Accept".
    for (const auto& l : b.labels) body.labels.push_back({l.second, l.first, 0});
    n.bodies.push_back(body);
  }
  for (const Action& a : actions) n.actions.push_back({a.label, a.action, a.level});
  return n;
}

inline QORANotification English(const std::string& id) {
  return Notification(id, {{"English", "Subject " + id, "Message " + id, {{"Accept", "Approve"}, {"Reject", "Deny"}}}});
}

// Keeps the order of the ids, which the list tests rely on for the order of rows.
inline QVector<QORANotification> EnglishList(const std::vector<std::string>& ids) {
  QVector<QORANotification> list;
  for (const std::string& id : ids) list << English(id);
  return list;
}

inline QORANotificationHistory History(const std::string& id, const std::string& status,
                                       std::vector<QORANotificationHistoryBody> bodies = {}) {
  QORANotificationHistory h;
  h.notification_uuid = id;
  h.status = status;
  h.bodies = std::move(bodies);
  // Counted from the record, since bodies has just been moved from.
  h.bodyCount = int(h.bodies.size());
  h.action_performed = "ACCEPT";
  h.device_alias = "Desk";
  h.signing_status = "VERIFIED";
  // The history tests repeat these two timestamps in their expected texts.
  h.update_ts = "2026-01-02 03:04:05 UTC";
  h.expiry_timestamp = "2026-01-03 03:04:05 UTC";
  return h;
}

}  // namespace notftest
