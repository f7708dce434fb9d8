// The SDK controller across threads: the end of a session waits for an open message box only
// until the box is closed (or the bound runs out); the direct calls of the GUI thread never
// reach the SDK's object once the core has ended, nor while it is being ended.
#include "appcore/message_box_permit.h"
#include "appcore/ui_seams.h"
#include "tests/app/support/app_settings_override.h"
#include "tests/app/support/controller_fixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

// A modal message box as the program shows one: on the GUI thread it only tries the permit and
// holds it while its own event loop runs, until something closes it.
class ModalFakeBox : public uiseam::MessageBox {
 public:
  // The box replaced here is remembered and put back by the destructor, so nested boxes must be
  // destroyed in reverse order of creation.
  ModalFakeBox() : previous_(uiseam::GetMessageBox()) { uiseam::SetMessageBox(this); }
  ~ModalFakeBox() override { uiseam::SetMessageBox(previous_); }

  // Blocks its caller in a nested event loop, so timers and queued signals of this thread still
  // run while the box is open.
  bool showMessage(AppTypes::MBIcon, const QString&, int, bool waitForPermit) override {
    // tryAcquire returns at once instead of blocking the GUI thread. The result is kept because
    // only a unit taken here may be released below; a box shown without the permit must leave the
    // count alone.
    const bool permit = waitForPermit && sem.tryAcquire(1);
    QEventLoop loop;
    loop_ = &loop;
    // A zero timer set before exec() fires from inside the loop, so onShown finds the box open and
    // the permit already tried.
    if (onShown) QTimer::singleShot(0, onShown);
    loop.exec();
    // The loop is a local object; clearing the pointer turns a late close() into a no-op.
    loop_ = nullptr;
    closedAt = clock.elapsed();
    // Set before the permit is released, so a thread that acquires the permit afterwards finds
    // closed already true.
    closed = true;
    if (permit) sem.release(1);
    return true;
  }
  // What the application controller's closeActiveModalDialog does to an open box.
  void close() {
    if (loop_) loop_->quit();
  }

  std::function<void()> onShown;
  std::atomic<bool> closed{false};
  // Stays -1 until the box has closed. The test must start clock before that, since a timer never
  // started has no defined elapsed time.
  qint64 closedAt = -1;
  QElapsedTimer clock;

 private:
  uiseam::MessageBox* previous_;
  QEventLoop* loop_ = nullptr;
};

class SessionEndTest : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    initialize();
  }
};

TEST_F(SessionEndTest, AnOpenBoxIsClosedFirstAndTheEndGoesOutOnceItIs) {
  // The bound of 20 s lies far above the 5 s limit checked below, so a pass cannot come from the
  // bound running out.
  AppSettingsOverride bound(QJsonObject{{"app_session_end_box_wait_ms", 20000}});
  ModalFakeBox box;
  // The context object makes the lambda run in the thread emitted lives in; loop_ has no lock, so
  // close() belongs on the thread that shows the box.
  QObject::connect(&controller, &QoraController::closeModalDialog, &emitted, [&box] { box.close(); });
  std::atomic<bool> boxClosedAtEnd{false};
  // A direct connection samples the flag at the moment of the emission, in the emitting thread. A
  // queued one could run later, when the box had closed in the meantime, and would prove nothing.
  QObject::connect(
      &controller, &QoraController::SessionTimeOutWithError, &controller,
      [&](QORARequestStatus, QORAError) { boxClosedAtEnd = box.closed.load(); }, Qt::DirectConnection);

  std::future<void> ended;
  box.clock.start();
  // The session ends only once the box is open; fired earlier, the end could find the permit free
  // and have nothing to wait for.
  box.onShown = [&] { ended = sdk.fireAsync([](QORACallbacksEx& cb) { cb.onSessionTimeout(nullptr); }); };
  QString text("Are you sure?");
  // Returns only after the box's loop has quit, so whatever closes the box has to happen from
  // within that loop.
  uiseam::ShowMessage(AppTypes::MBICON_QUESTION, text, 0, true);

  ASSERT_TRUE(emitted.waitFor("SessionTimeOutWithError", 1, 10000));
  // Waits for the callback itself to return, so that the permit count read below is settled.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(boxClosedAtEnd) << "the end of the session was reported while the box held the permit";
  EXPECT_EQ(emitted.names(),
            (std::vector<std::string>{"closeModalDialog", "showSysTrayMessage", "SessionTimeOutWithError"}));
  EXPECT_LT(box.closedAt, 5000) << "the box was not closed by the close request";
  EXPECT_EQ(sem.available(), 1);
}

TEST_F(SessionEndTest, ABoxThatNeverClosesDelaysTheEndOnlyByTheBound) {
  AppSettingsOverride bound(QJsonObject{{"app_session_end_box_wait_ms", 300}});
  ASSERT_TRUE(sem.tryAcquire(1));  // a box that ignores the close request
  QElapsedTimer timer;
  timer.start();
  // No box exists here: the test holds the permit throughout, so the end can go out only when the
  // 300 ms have passed.
  std::future<void> ended = sdk.fireAsync([](QORACallbacksEx& cb) {
    QORARequestStatus_s status;
    status.statusCode = 161;
    status.statusMessage = "Device state is invalid";
    cb.onSessionTerminated(status, QORAError_s());
  });
  ASSERT_TRUE(emitted.waitFor("SessionTimeOutWithError", 1, 10000));
  const qint64 elapsed = timer.elapsed();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The lower limit shows that the controller did wait, with 10 ms of slack for timer granularity;
  // the upper one shows that it gave up near the bound.
  EXPECT_GE(elapsed, 290);
  EXPECT_LT(elapsed, 3000);
  EXPECT_EQ(emitted.last("SessionTimeOutWithError").status.statusCode, 161);
  // The controller gives back only a unit it took.
  EXPECT_EQ(sem.available(), 0);
  // Returns the unit the test itself took at the start.
  sem.release(1);
}

// ---- the direct calls and the end of the core ---------------------------------------------------------

struct EndCase {
  const char* name;
  std::function<void(QORACallbacksEx&)> end;
};

class DirectCallTest : public ControllerFixture {};

TEST_F(DirectCallTest, NoneReachesTheSdkAfterTheCoreEnded) {
  AppSettingsOverride bound(QJsonObject{{"app_session_end_box_wait_ms", 1000}, {"app_sdk_end_call_wait_ms", 2000}});
  // Each case starts the core anew with initialize(), so the table also shows that a start works
  // after every one of these ends.
  const EndCase cases[] = {
      {"onSessionTimeout", [](QORACallbacksEx& cb) { cb.onSessionTimeout(nullptr); }},
      {"onSessionTerminated", [](QORACallbacksEx& cb) { cb.onSessionTerminated(QORARequestStatus_s(), QORAError_s()); }},
      {"onTerminate", [](QORACallbacksEx& cb) { cb.onTerminate(QORAStatusTerminate_s()); }},
      {"onInitializeError",
       [](QORACallbacksEx& cb) { cb.onInitializeError(FakeQoraSdk::Failure(12, 0x7000 + 12, "no server")); }},
  };
  // With no services the list is a null pointer even while the core runs; one entry makes the null
  // checked after the end meaningful.
  sdk.services = {QORAService_s{}};
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    initialize();
    // Slow calls widen the window in which the end can fall in the middle of a direct call.
    sdk.setCallDelay(std::chrono::microseconds(2000));
    int before = 0, after = 0;
    std::future<void> ending;
    QElapsedTimer timer;
    timer.start();
    // The GUI thread keeps calling while the fake's thread ends the core.
    while (timer.elapsed() < 3000) {
      // The future is valid once assigned, so the end is started a single time, after about 30 ms
      // of ordinary calls.
      if (!ending.valid() && timer.elapsed() > 30) ending = sdk.endCore(c.end);
      // Sampled before the calls. If true, all five calls came after the end and their results are
      // fixed; if false, the end may fall between any two of them, so the results are not checked.
      const bool ended = sdk.ended();
      QString service("svc");
      QORAService_s record;
      const QString uuid = controller.QoraGetDeviceUuid();
      const QString ssn = controller.QoraGetSSNId();
      const int started = controller.QoraServiceStartStop(service, true);
      const int found = controller.QoraGetServiceByName(service, record);
      const bool listed = controller.QoraGetAllServices() != nullptr;
      if (!ended) {
        ++before;
      } else {
        ++after;
        EXPECT_EQ(uuid, "");
        EXPECT_EQ(ssn, "");
        EXPECT_EQ(started, 1);
        EXPECT_EQ(found, 1);
        EXPECT_FALSE(listed);
        // Fifty rounds after the end are enough; the 3000 ms limit stops the loop if the end never
        // comes.
        if (after >= 50) break;
      }
    }
    ASSERT_TRUE(ending.valid());
    ASSERT_EQ(ending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_GT(before, 0);
    EXPECT_GE(after, 50);
    // This also covers the rounds that overlapped the end, whose results were left unchecked.
    EXPECT_EQ(sdk.violations(), 0) << "a direct call reached the SDK's object after the core ended";
    sdk.setCallDelay(std::chrono::microseconds(0));
    // Delivers signals still queued from this case before the record is cleared, so they do not
    // turn up in the next one.
    QCoreApplication::processEvents();
    emitted.clear();
  }
}

TEST_F(DirectCallTest, WhileTheCoreRunsTheyReachTheSdk) {
  QString service("  web  ");
  QORAService_s record;
  EXPECT_EQ(controller.QoraGetSSNId(), "");  // not started yet
  EXPECT_TRUE(sdk.calls().empty());
  initialize();
  EXPECT_EQ(controller.QoraGetDeviceUuid(), "device-1");
  EXPECT_EQ(controller.QoraGetSSNId(), "ssn-1");
  EXPECT_EQ(controller.QoraServiceStartStop(service, true), 0);
  EXPECT_EQ(controller.QoraServiceStartStop(service, false), 0);
  EXPECT_EQ(controller.QoraGetServiceByName(service, record), 0);
  EXPECT_EQ(record.localPort, 8443);
  EXPECT_EQ(controller.QoraGetAllServices(), nullptr);  // the SDK has none
  sdk.services = {QORAService_s{}, QORAService_s{}};
  auto list = controller.QoraGetAllServices();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), 2u);
  const std::vector<SdkCall> calls = sdk.calls();
  // The indexes follow the order of the calls above: 0 and 1 are the two identifiers, 2 the start,
  // 3 the stop, 4 the lookup by name.
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[2].name, "serviceAccessStart");
  EXPECT_EQ(calls[2].args[0], "web");  // trimmed, nothing else filled
  EXPECT_EQ(calls[2].args[1], "");
  EXPECT_EQ(calls[3].name, "serviceAccessStop");
  EXPECT_EQ(calls[4].args, std::vector<std::string>{"web"});

  sdk.setResult("getSessionID", FakeQoraSdk::Failure(30, 30));
  EXPECT_EQ(controller.QoraGetSSNId(), "");
  // Of the two numbers in the failure, the second is the one handed back: 0x5021, not 33.
  sdk.setResult("serviceAccessStart", FakeQoraSdk::Failure(33, 0x5021));
  EXPECT_EQ(controller.QoraServiceStartStop(service, true), 0x5021);
}

TEST_F(DirectCallTest, TerminationClosesTheWayBeforeItAsksTheSdk) {
  initialize();
  // The starting value tells a hook that never ran from one that got the empty answer.
  QString during = "unset";
  sdk.onTerminateCall = [&] { during = controller.QoraGetSSNId(); };
  controller.QoraTerminate();
  EXPECT_EQ(during, "");
  EXPECT_EQ(sdk.count("getSessionID"), 0);
  // The hook refers to the local variable during, so it is removed before that variable goes out
  // of scope.
  sdk.onTerminateCall = nullptr;
}

TEST_F(DirectCallTest, AnEndReportedWhileTheStartReturnsKeepsTheWayClosed) {
  // The core fails on its own thread before initialize has even returned its success.
  sdk.duringInitialize = [this] {
    sdk.fire([](QORACallbacksEx& cb) { cb.onInitializeError(FakeQoraSdk::Failure(12, 0x700c, "no server")); });
  };
  // The success returned by this start must not reopen what the failure reported inside it has
  // closed.
  controller.QoraInitialize();
  EXPECT_EQ(controller.QoraGetSSNId(), "");
  EXPECT_EQ(sdk.count("getSessionID"), 0);
  sdk.duringInitialize = nullptr;
  // Without the hook a new start opens the way again, so an earlier failure does not close it for
  // good.
  controller.QoraInitialize();
  EXPECT_EQ(controller.QoraGetSSNId(), "ssn-1");
}

TEST_F(DirectCallTest, TheSdkObjectGoesWithTheController) {
  const int before = sdk.destroyCount();
  { QoraController other; }
  EXPECT_EQ(sdk.destroyCount(), before + 1);
}

}  // namespace
