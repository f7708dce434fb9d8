// The rules every challenge screen shares, in one place: the family's signals, the information
// area and Submit visibility fed by the host, link labels (look, focus border, activation by a
// left press or Return/Enter, accessible name), the key handling (Return and Enter act on the
// focused button; other keys stay in the screen or go on to the host, by screen), locking the
// inputs while an answer is on its way, the virtual-keyboard action, how a failed check is
// reported and how an answer is handed on along either answer path.
//
// A screen derives from ChallengeFrame (a QFrame with GuiChallengeManager as second base),
// builds its designer form, tells the base which of its widgets play which part
// (setFamilyWidgets, registerLink, addVirtualKeyboardAction) and implements what is its own:
// UpdateChallengeFrame, ClearChallengeFrame, EnableDisableLineEdit and on_btnSubmit_clicked.
#pragma once

#include "appcore/sdk_result_records.h"
#include "ui/challenges/gui_challenge_manager.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class ChlngHandlerFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

// How one link label of a screen reacts.
struct ChallengeLinkOptions {
  bool ignoreWhenDisabled = false;        // a disabled label does not react at all
  bool metaPressDoesNotActivate = false;  // a left press with exactly Meta held does nothing
};

class ChallengeFrame : public QFrame, public GuiChallengeManager {
  Q_OBJECT

 public:
  explicit ChallengeFrame(QWidget* parent = nullptr);
  ~ChallengeFrame() override;

  // The inputs writable with Submit and Cancel enabled (true), or read-only and disconnected
  // with both disabled (false); then the screen's first field takes the focus.
  virtual void EnableDisableLineEdit(bool enable) = 0;
  // Disables every link label of the screen and drops its focus border.
  void DisableandDefocusLink();

 signals:
  void handleNextChlng();
  void handleAuthResponse(QORAAuthResponse* response);
  void cancelClicked();
  void switchUserLinkClicked();

 public slots:
  // The screen's checks, then the answer handed on (connected by name to its Submit button).
  virtual void on_btnSubmit_clicked() = 0;
  void on_btnCancel_clicked();
  // Blank text hides the information area; otherwise every "<BR>" (any letter case) becomes a
  // line break and the area shows the text.
  void OnUpdateAdditionalInfo(QString qszInfo);
  void OnShowSubmitButton(bool bShow);

 protected:
  struct FamilyWidgets {
    QPushButton* submit = nullptr;
    QPushButton* cancel = nullptr;
    QWidget* infoArea = nullptr;  // shown and hidden with the information text
    QLabel* infoLabel = nullptr;  // holds the text (may be the area itself)
  };
  void setFamilyWidgets(const FamilyWidgets& widgets);

  using LinkOptions = ChallengeLinkOptions;
  // Makes the label a link of the screen: pointing hand, Tab and click focus, the screen as its
  // event filter, and the action run on activation (after the links are disabled).
  void registerLink(QLabel* label, std::function<void()> action, LinkOptions options = LinkOptions());
  // The link's rich text with the caption, which is also its accessible name.
  static void setLinkCaption(QLabel* label, const QString& caption);

  // Frames with secret input answer the Caps Lock key with the caps-lock toast.
  void setWarnsOfCapsLock(bool on) { mbWarnsOfCapsLock = on; }
  // Keys the screen does not act on go on to the host (Escape there cancels) instead of
  // stopping at the screen.
  void setPassesOtherKeysToHost(bool on) { mbPassesOtherKeys = on; }
  // The trailing keyboard action on a field, when the application offers the virtual keyboard;
  // inputType "password" or "text".
  void addVirtualKeyboardAction(QLineEdit* field, const QString& inputType);

  // The common part of EnableDisableLineEdit for the given fields; each field's Return submits
  // while the inputs are enabled.
  void setInputsEnabled(bool enable, const QList<QLineEdit*>& fields);

  // A failed check: logged, shown in an error box, the screen cleared and unlocked, the focus
  // back on the screen.
  void reportFailedCheck(const QString& message);

  // Hands the answer on along the path in use: the older path writes it into the challenge and
  // emits handleNextChlng(); the current path writes it into the record (fill adds the screen's
  // other fields), forgets the record and emits handleAuthResponse, so a second submit hands
  // nothing on. False when neither is set.
  bool handOnAnswer(const QString& answer, const std::function<void(QORAAuthResponse_s&)>& fill = nullptr);

  // The host frame (the screen's grandparent), null while the screen is not hosted.
  ChlngHandlerFrame* host() const;

  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void HandleVirtualKeyboard(bool bClicked);

 private:
  struct Link {
    std::function<void()> action;
    LinkOptions options;
  };

  FamilyWidgets mWidgets;
  QHash<QLabel*, Link> mLinks;
  QHash<QLineEdit*, QString> mKeyboardModes;
  bool mbWarnsOfCapsLock = false;
  bool mbPassesOtherKeys = false;
  // The Return press that just activated a link: when it bubbles up to the screen it must not
  // also press the button that took the focus from the disabled link.
  const QEvent* mpLinkKeyPress = nullptr;
};
