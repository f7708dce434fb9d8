/*
 * Runs a fingerprint challenge through signals and slots. UpdateChallengeFrame() starts an empty
 * mAnswer and then asks for a capture; BiometricDeviceDetails() and BiometricTemplate() add their
 * parts to it as they are called. A template that is not empty submits at once, without a press on
 * Submit, so the device id has to arrive before the template to be part of the answer. Submitting
 * needs the record in mpAuthResponse, which is gone once the answer has been handed on.
 */
#include "ui/challenges/biometric_frame.h"

#include "appcore/app_literals.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/challenge_info.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/mbox.h"
#include "ui_biometric_frame.h"

#include <QDebug>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QJsonDocument>

using challengeinfo::KeyIs;
using challengeinfo::Value;

namespace {

const char kInitialising[] = "Device is initializing. Please wait...";
const char kScannerFailed[] = "Scanner: Failed to load scanner.";
const char kScanner[] = "Scanner: %1";
const char kGrey[] = "color: grey";
const char kBlue[] = "color: blue";
// The icon font's fingerprint symbol.
const QChar kFingerprint(0xF577);
// Completion codes after which the scanner has nothing to report.
constexpr int kCaptureOk = 0;
constexpr int kCaptureSilent = 81;

}  // namespace

BiometricAuthenticationFrame::BiometricAuthenticationFrame(QWidget* parent)
    : ChallengeFrame(parent), ui(new Ui::BiometricAuthenticationFrame) {
  ui->setupUi(this);
  setFamilyWidgets({ui->btnSubmit, ui->btnCancel, ui->fraAdditionalInfo, ui->lblInfo});
  emit RequestProgressFrame();
  ui->lblDeviceStatus->setTextFormat(Qt::PlainText);
  ui->lblDeviceStatus->setText(QLatin1String(kInitialising));
  ui->lblDeviceIcon->setStyleSheet(QStringLiteral("image: url(%1);").arg(zvui::FINGER_AUTHENTICATION_ICON.text()));
  // A font that cannot be loaded gives -1; the family list then stays empty and the image label
  // keeps the font and text of the designer form.
  const int font = QFontDatabase::addApplicationFont(QStringLiteral(":/FontAwesome"));
  if (font < 0) qDebug() << "FontAwesome cannot be loaded !";
  ui->btnRetry->hide();
  // The symbol only where the icon font has it: an older icon font would show an empty box.
  const QStringList families = font < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(font);
  if (!families.isEmpty()) {
    QFont symbolFont = ui->lblFingerImage->font();
    symbolFont.setFamily(families.first());
    ui->lblFingerImage->setFont(symbolFont);
    if (QFontMetrics(symbolFont).inFontUcs4(kFingerprint.unicode())) ui->lblFingerImage->setText(QString(kFingerprint));
  }
  ui->lblFingerImage->setStyleSheet(QLatin1String(kGrey));
  // Signal to signal: a click on Retry goes straight out as InitScanner(), with no slot of this
  // class between them.
  connect(ui->btnRetry, SIGNAL(clicked()), this, SIGNAL(InitScanner()), Qt::UniqueConnection);

  LinkOptions options;
  // The base disables the link when it is activated, so a second press does not emit the signal
  // again until manageLinkVisibility() enables the label.
  options.ignoreWhenDisabled = true;
  registerLink(ui->lblSwitchUser, [this] { emit switchUserLinkClicked(); }, options);
}

BiometricAuthenticationFrame::~BiometricAuthenticationFrame() {
  delete ui;
}

void BiometricAuthenticationFrame::UpdateChallengeFrame() {
  // A fresh answer per challenge: a device id or template of an earlier capture must not be
  // sent with this one.
  mAnswer = QJsonObject();
  if (ChlngHandlerFrame* frameHost = host()) {
    // Connected here and not in the constructor because host() finds the host through the parents,
    // which must be in place first. This runs for every challenge; without the unique connection
    // each refill would add one more call of the slot per signal.
    connect(frameHost, SIGNAL(DeviceDetailsSet(QString, QString)), this, SLOT(BiometricDeviceDetails(QString, QString)),
            Qt::UniqueConnection);
  }
  ui->lblDeviceStatus->setText(QLatin1String(kInitialising));
  ui->lblFingerImage->setStyleSheet(QLatin1String(kGrey));

  QString modality;
  for (const QORAChallengeInfo_s& info : challengeinfo::List(mpAuthResponse)) {
    // When the key occurs more than once the last value wins; without it the modality stays empty
    // and is still sent.
    if (KeyIs(info.key, AppLiterals::BIO_MODALITY)) modality = Value(info.value);
  }
  const QString userId = mpAuthResponse ? mpAuthResponse->userId : QString();
  // A missing record counts as -1, the same as an unknown number: the label is hidden. With 0 it
  // is shown and says that 0 attempts are left.
  const int attempts = mpAuthResponse ? mpAuthResponse->attemptsLeft : -1;
  mAnswer.insert(QLatin1String("Modality"), modality);
  mAnswer.insert(QLatin1String("UserId"), userId);

  if (attempts < 0) {
    ui->lblAttempts->hide();
  } else {
    ui->lblAttempts->setText(zvui::ATTEMPTS_LEFT.text().arg(attempts));
    ui->lblAttempts->show();
  }
  manageLinkVisibility();
  // Emitted last, because a directly connected receiver may call the slots before this returns,
  // and their values must land in the fresh mAnswer.
  emit SetUserBiometricsForAuthenticationAsync(userId, modality, attempts);
}

void BiometricAuthenticationFrame::manageLinkVisibility() {
  // Type 23 offers no user switch. The label is disabled as well as hidden, so the link's event
  // filter ignores it too.
  if (mpAuthResponse && int(mpAuthResponse->challengeType) == 23) {
    ui->lblSwitchUser->setEnabled(false);
    ui->lblSwitchUser->hide();
    return;
  }
  ui->lblSwitchUser->setEnabled(true);
  ui->lblSwitchUser->show();
  setLinkCaption(ui->lblSwitchUser, zvui::SWITCH_USER_LINK.text());
}

void BiometricAuthenticationFrame::BiometricDeviceDetails(QString qszDevName, QString qszDevId) {
  emit RequestProgressFrame();
  // A name of spaces alone counts as no scanner: the id is not stored and Retry appears.
  if (!qszDevName.trimmed().isEmpty()) {
    mAnswer.insert(QLatin1String("DeviceId"), qszDevId);
    ui->lblDeviceStatus->setText(QString::fromLatin1(kScanner).arg(qszDevName));
    ui->btnRetry->hide();
  } else {
    ui->btnRetry->show();
    ui->lblDeviceStatus->setText(QLatin1String(kScannerFailed));
  }
  emit RequestProgressFrameHide();
}

void BiometricAuthenticationFrame::BiometricTemplate(QString qszTemplate) {
  // An empty template is no capture: nothing is sent and the screen goes on waiting.
  if (qszTemplate.isEmpty()) return;
  ui->lblFingerImage->setStyleSheet(QLatin1String(kBlue));
  // Must come before the submit call, which serialises mAnswer as it stands.
  mAnswer.insert(QLatin1String("template"), qszTemplate);
  on_btnSubmit_clicked();
}

void BiometricAuthenticationFrame::CaptureCompleteMsg(int nRetCode, QString qszErrorString) {
  if (nRetCode == kCaptureOk || nRetCode == kCaptureSilent) return;
  MBox::ShowMessage(AppTypes::MBICON_ERROR, qszErrorString, nRetCode);
}

void BiometricAuthenticationFrame::on_btnSubmit_clicked() {
  emit RequestProgressFrame();
  if (!mpAuthResponse) return;
  // QJsonObject keeps its keys sorted, so the text runs DeviceId, Modality, UserId, template,
  // whatever the order in which they were inserted.
  QByteArray json = QJsonDocument(mAnswer).toJson(QJsonDocument::Compact);
  const int nul = json.indexOf('\0');
  if (nul >= 0) json.truncate(nul);
  // The record is forgotten as it leaves: its receiver owns and releases it, so a second
  // template must not send it again.
  handOnAnswer(QString::fromUtf8(json));
}
