// The host of every challenge screen: a header above one hosted challenge frame. It relays the
// hosted frame's cancel and link requests as its own signals, feeds the frame the Submit
// visibility and the information text, and takes Escape as cancel when no screen consumed it.
// The frame cache owns the host and every screen; the host only places one screen in its
// layout at a time.
#pragma once

#include "appcore/app_types.h"
#include "appcore/sdk_result_records.h"

#include <QFrame>
#include <QPointer>
#include <QString>

class QKeyEvent;

namespace Ui {
class ChlngHandlerFrame;
}

class ChlngHandlerFrame : public QFrame {
  Q_OBJECT

 public:
  explicit ChlngHandlerFrame(QWidget* parent = nullptr);
  ~ChlngHandlerFrame() override;

  // Takes the hosted frame out first; then hosts the given one (null: none), shows and enables
  // it, wires its family signals and slots (those it declares) and makes it the focus proxy.
  void addChallengeFrame(QWidget* frame);
  // Takes the hosted frame out of the layout: unparented, hidden, disabled and disconnected.
  void RemoveCurrentChallengeFrame();
  QWidget* currentChallengeFrame() const { return mpCurrentFrame; }

  // Shows Submit and the header, then by challenge type: 16 hides Submit, 17 shows it, 22 and 23
  // hide both.
  void SetMode(int type);
  void SetFrameHeader(QString header);
  // The information text of the record's challenge (its default by type, or the challenge
  // information's "ADDITIONAL_INFO"), sent to the hosted frame.
  void SetAdditionalInfo(QORAAuthResponse_s* response);
  void HandleProgressFrameReq();
  void HandleProgressFrameReqHide();

 public slots:
  void HandleSwitchUserLinkClick();
  void HandleForgotPswdLinkClick();
  void HandleRegisterNewUser();
  void HandleForgotLoginId();
  void HandleResendActivationCode(QString qszChlngType);

 signals:
  void ChallengeCancelRequested();
  void SwitchUser();
  void RequestProgressFrame();
  void RequestHideProgressFrame();
  void RequestForgotPswd(AppTypes::QuickAppView view);
  void RegisterNewUser(AppTypes::QuickAppView view);
  void ShowForgotLoginIdframe(int nOperationMode);
  void ForgotPassword();
  void ResendActivationCode();
  void ResendAccessCode();
  void DeviceDetailsSet(QString qszDevName, QString qszDevId);
  void updateAdditionalInfo(QString qszInfo);
  void showSubmitButton(bool bShow);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Q_DISABLE_COPY(ChlngHandlerFrame)

  Ui::ChlngHandlerFrame* ui;
  QPointer<QWidget> mpCurrentFrame;  // the cache may delete a frame while it is hosted
};
