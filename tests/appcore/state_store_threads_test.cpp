// The store is shared by the GUI thread and the SDK's threads: while other threads write login
// facts the GUI thread loops the full reset. No deadlock, and no reader ever sees a reset half
// done (the three texts of the group details are emptied together).
#include "appcore/app_state_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

TEST(StateStoreThreads, LoginFactsWrittenWhileTheGuiThreadResets) {
  std::atomic<bool> stop{false};
  std::atomic<int> halfSeen{0};
  std::atomic<long> reads{0};
  // A fresh store holds the default group name alone; start from a reset so that default is
  // not mistaken for a reset half done when the reader runs before the writer's first round.
  AppStateMgr::ResetAppState();

  auto writer = std::async(std::launch::async, [&] {
    for (int i = 0; !stop; ++i) {
      const QString user = QStringLiteral("user%1").arg(i);
      AppStateMgr::SetSessionUserName(user);
      AppStateMgr::SetLoginIds({user, user + "-alt"});
      AppStateMgr::SetPrimaryGroupName("g");
      AppStateMgr::SetSecondaryGroupNames({"s1", "s2"});
      AppStateMgr::SetIsADUser(true);
      AppStateMgr::SetAgentId("agent");
      AppStateMgr::SetTotpUsernames({"t"});
      AppStateMgr::SetSessionPassword("pw" + user);
      AppStateMgr::SetGroupDetails({"grp", "@", user, 0, 1});
      AppStateMgr::UpdateKeywordsMap();
    }
  });
  auto reader = std::async(std::launch::async, [&] {
    while (!stop) {
      const AppTypes::GroupDetails_s g = AppStateMgr::GetGroupDetails();
      const int filled = !g.groupName.isEmpty() + !g.separator.isEmpty() + !g.userId.isEmpty();
      if (filled != 0 && filled != 3) ++halfSeen;
      (void)AppStateMgr::ReplaceMacrosFromString("__USERNAME__ __SID__");
      (void)AppStateMgr::GetDownloadListIniName();
      ++reads;
    }
  });

  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  long resets = 0;
  while (std::chrono::steady_clock::now() < until) {
    AppStateMgr::ResetAppState();
    ++resets;
  }
  stop = true;
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "writer deadlocked";
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "reader deadlocked";
  EXPECT_EQ(halfSeen.load(), 0);
  EXPECT_GT(resets, 0);
  EXPECT_GT(reads.load(), 0);

  AppStateMgr::ResetAppState();
  EXPECT_EQ(AppStateMgr::GetAppState(), APP_STATE_START);
  EXPECT_TRUE(AppStateMgr::GetSessionUsername().isEmpty());
  EXPECT_TRUE(AppStateMgr::GetSessionPassword().isEmpty());
}
