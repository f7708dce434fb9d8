/*
 * Turns the configured text into a grid of tool buttons or an embedded web page, and turns button
 * clicks into signals. RenderControlPanel picks the form; each JSON element becomes a button that
 * carries its action, parameters, program and auto-launch flag as properties and waits in
 * mlstButtons until LoadWidgetButtonPanel lays the list out. Handle_Button_Click reads those
 * properties back, so the button itself is the only link between configuration and action. Web
 * addresses are the exception to the signals: openUrl hands them to the desktop's opener directly.
 * The second page is separate and swaps one borrowed widget in and out.
 */
#include "ui/management/control_panel_frame.h"

#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "browser/in_app_web_view.h"
#include "platform/user_launcher.h"
#include "ui/management/tool_button_style_proxy.h"
#include "ui_control_panel_frame.h"

#include <QGridLayout>
#include <QIcon>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QRegularExpression>
#include <QToolButton>
#include <QUrl>

namespace {

// The limit is compared with the letters of the line plus the next word, without the joining
// space: "Generate Access" counts 8 + 6 = 14 and stays on one line.
constexpr int kCaptionLineLimit = 15;
constexpr int kButtonsPerRow = 4;
constexpr int kButtonSide = 128;
constexpr int kIconSide = 70;
// animateClick holds the button down for this time before it emits clicked, so an automatic start
// reaches Handle_Button_Click after LoadWidgetButtonPanel has returned.
constexpr int kAutoLaunchPressMs = 100;

// A JSON value of another type than a string counts as empty.
QString trimmedString(const QJsonObject& object, const QString& key) {
  // An absent key gives an undefined value, which is no string either, so it also reads as empty.
  const QJsonValue value = object.value(key);
  return value.isString() ? value.toString().trimmed() : QString();
}

// Any text but "0", "false" in any letter case, or blank marks the button, so "1", "true" and
// "yes" all do.
bool marksAutoLaunch(const QString& text) {
  const QString t = text.trimmed();
  return !t.isEmpty() && t != QLatin1String("0") && t.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

// Both results are cleared first, so blank text, a parse error or a document that is not an object
// leaves them empty instead of holding old values. Callers get no error and pass the empty strings
// on.
void readPathAndArgs(const QString& params, QString& path, QString& args) {
  path.clear();
  args.clear();
  const QString text = params.trimmed();
  if (text.isEmpty()) return;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return;
  const QJsonObject object = document.object();
  path = trimmedString(object, AppLiterals::CP_BTN_PARAM_PATH);
  args = trimmedString(object, AppLiterals::CP_BTN_PARAM_ARGS);
}

}  // namespace

// Splitting on runs of white space drops line breaks and double spaces of the input, so the breaks
// in the result come only from the wrapping.
QString createButtonName(QString text) {
  const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  QString result;
  QString line;
  for (const QString& word : words) {
    if (line.length() + word.length() < kCaptionLineLimit) {
      if (!line.isEmpty()) line += QLatin1Char(' ');
      line += word;
    } else if (!line.isEmpty()) {
      // The word does not fit, so the finished line is written out and the word opens the next
      // one, even if it is itself over the limit.
      result += line + QLatin1Char('\n');
      line = word;
    } else {
      // Reached only when a word of 15 or more characters meets an empty line, as at the start of
      // the text; it is written at once and the line stays empty.
      result += word + QLatin1Char('\n');
    }
  }
  return result + line;
}

ControlPanelFrame::ControlPanelFrame(QWidget* parent) : QStackedWidget(parent), ui(new Ui::ControlPanelFrame) {
  ui->setupUi(this);
  setCurrentIndex(0);
}

// The web view and the buttons are created without a parent and get one only when the grid takes
// them, so they are deleted here whether or not that happened. Deleting a child widget also takes
// it off its parent, so Qt does not delete it a second time.
ControlPanelFrame::~ControlPanelFrame() {
  delete mpWebView;
  while (!mlstButtons.isEmpty()) delete mlstButtons.takeFirst();
  delete ui;
}

// Nothing here empties mlstButtons, so a second call in button mode would add to the buttons of
// the first; hence one call per login.
void ControlPanelFrame::RenderControlPanel(AppTypes::ControlPanel_Mode mode, QString data) {
  switch (mode) {
    case AppTypes::CP_MODE_NONE:
      TSLOG_NOTIFY("Control panel not configured or invalid");
      break;
    case AppTypes::CP_MODE_BUTTON_PANEL:
      // Blank or unreadable data only costs the configured buttons; the credential buttons are
      // still added. The layout step comes last because it places just what the list holds by
      // then.
      if (!data.trimmed().isEmpty()) CreateButtonPanelFromJson(data.trimmed());
      CreateUpdateCredsButton();
      LoadWidgetButtonPanel();
      break;
    case AppTypes::CP_MODE_URL:
      LoadControlPanelUrl(AppStateMgr::ReplaceMacrosInUrl(data.trimmed()));
      // The view is still null when the first address was refused, and then there is nothing to
      // place.
      if (mpWebView) ui->gridLayout_3->addWidget(mpWebView, 0, 0);
      break;
    default:
      break;
  }
}

// Creates the view on first use and reuses it afterwards. It does not place the view in the grid;
// RenderControlPanel does that. A refused address leaves an earlier page as it is.
void ControlPanelFrame::LoadControlPanelUrl(QString url) {
  url = url.trimmed();
  if (url.isEmpty()) {
    TSLOG_NOTIFY("Invalid control panel url");
    return;
  }
  // fromUserInput also accepts an address without a scheme, so a bare host name is completed to an
  // http address.
  const QUrl parsed = QUrl::fromUserInput(url);
  if (!parsed.isValid()) {
    TSLOG_NOTIFY("Invalid control panel url configured");
    return;
  }
  if (!mpWebView) mpWebView = new InAppWebView(nullptr);
  mpWebView->LoadUrl(parsed.toString(), AppTypes::QAV_CONTROL_PANEL);
}

void ControlPanelFrame::CreateButtonPanelFromJson(QString data) {
  data = data.trimmed();
  if (data.isEmpty()) {
    TSLOG_NOTIFY("Invalid control panel data");
    return;
  }
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    TSLOG_ERROR("Error while parsing control panel data - %s", qUtf8Printable(error.errorString()));
    return;
  }
  // Valid JSON that is not an array, such as a single button object, gives no buttons and no log
  // entry.
  if (!document.isArray()) return;
  const QJsonArray elements = document.array();
  for (const QJsonValue& element : elements) CreateControlPanelButton(element);
}

// An element that is not an object converts to an empty object, so it fails the name and action
// check below and only that element is skipped.
void ControlPanelFrame::CreateControlPanelButton(const QJsonValue& element) {
  const QJsonObject object = element.toObject();
  QString name = trimmedString(object, AppLiterals::CP_BTN_NAME);
  QString action = trimmedString(object, AppLiterals::CP_BTN_ACTION);
  QString autoLaunch = trimmedString(object, AppLiterals::AUTO_LAUNCH);
  if (name.isEmpty() || action.isEmpty()) {
    TSLOG_ERROR("Invalid button configured, skipping to next button.");
    return;
  }
  QString imageType;
  QString imageData;
  // The image may be a plain string, taken as a resource path, or an object with type and data.
  // Other values leave both texts empty, and the button is still made, without an icon.
  const QJsonValue image = object.value(AppLiterals::CP_BTN_IMAGE);
  if (image.isUndefined() || image.isNull()) {
    TSLOG_NOTIFY("Invalid/NULL control panel button icon specs.");
  } else if (image.isString()) {
    imageType = QStringLiteral("res");
    imageData = image.toString().trimmed();
  } else if (image.isObject()) {
    imageType = trimmedString(image.toObject(), AppLiterals::CP_BTN_IMG_TYPE);
    imageData = trimmedString(image.toObject(), AppLiterals::CP_BTN_IMG_DATA);
  }
  const QJsonValue params = object.value(AppLiterals::CP_BTN_PARAMS);
  // The parameters travel as compact JSON text because they are kept in a button property;
  // readPathAndArgs parses them again on the click. Parameters that are not an object become "{}".
  QString paramText = QString::fromUtf8(
      QJsonDocument(params.isObject() ? params.toObject() : QJsonObject()).toJson(QJsonDocument::Compact));
  QString exe = trimmedString(object, AppLiterals::CP_BTN_EXE);
  CreateCustomToolButton(name, imageType, imageData, action, paramText, exe, autoLaunch);
}

// Builds one button and appends it to mlstButtons; it becomes visible only once
// LoadWidgetButtonPanel puts it in the grid.
void ControlPanelFrame::CreateCustomToolButton(QString& name, QString& imageType, QString& imageData, QString& action,
                                               QString& params, QString& exe, QString& autoLaunch) {
  auto* button = new QToolButton(nullptr);
  button->setAutoRaise(true);
  auto* style = new QtTooButtonStyleProxy;
  // QWidget::setStyle does not take ownership, so without this parent the style would outlive its
  // button.
  style->setParent(button);  // each button owns its own style
  button->setStyle(style);
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setIconSize(QSize(kIconSide, kIconSide));
  // The unchanged name is the key that SortButtonCaseInsensitive compares.
  button->setObjectName(name);
  QString caption = name;
  // A single ampersand would become a keyboard mnemonic. Doubling comes before the wrapping, so
  // "R&D" counts as four characters there; the tool tip keeps the plain name.
  caption.replace(QLatin1String("&"), QLatin1String("&&"));
  button->setText(createButtonName(caption));

  if (!imageType.isEmpty() && !imageData.isEmpty()) {
    if (imageType.compare(QLatin1String("res"), Qt::CaseInsensitive) == 0) {
      button->setIcon(QIcon(imageData));
    } else if (imageType.compare(QLatin1String("base64"), Qt::CaseInsensitive) == 0) {
      // Data that does not decode to a picture gives a null image, and the button simply keeps no
      // icon.
      const QImage picture = QImage::fromData(QByteArray::fromBase64(imageData.toUtf8()));
      if (!picture.isNull()) button->setIcon(QIcon(QPixmap::fromImage(picture)));
    } else {
      TSLOG_NOTIFY("Invalid image type received");
    }
  } else {
    TSLOG_NOTIFY("Image data invalid");
  }

  button->setToolTip(name);
  button->setProperty(qUtf8Printable(AppLiterals::CP_BTN_PROP_ACTION), action);
  button->setProperty(qUtf8Printable(AppLiterals::CP_BTN_PROP_PARAMS), params);
  button->setProperty(qUtf8Printable(AppLiterals::CP_BTN_PROP_EXE), exe);
  button->setProperty(qUtf8Printable(AppLiterals::CP_BTN_PROP_AUTO_LAUNCH), autoLaunch);
  // Equal minimum and maximum sizes fix the button at 128 by 128, whatever room the grid has.
  button->setMinimumSize(kButtonSide, kButtonSide);
  button->setMaximumSize(kButtonSide, kButtonSide);
  connect(button, &QToolButton::clicked, this, &ControlPanelFrame::Handle_Button_Click, Qt::UniqueConnection);
  mlstButtons.append(button);
}

// Adds a button for each kind of credential whose challenge count is not zero. The texts are held
// in local variables because CreateCustomToolButton takes non-const references, to which
// temporaries cannot bind.
void ControlPanelFrame::CreateUpdateCredsButton() {
  QString type = QStringLiteral("res");
  QString empty;
  QString noParams;
  QString autoLaunch = AppLiterals::STR_FALSE;
  if (AppStateMgr::GetUpdatePasswordChallengeCount() != 0) {
    QString name = zvui::UPDATE_PASS_BTN_NAME.text();
    QString icon = zvui::UPDATE_PASS_ICON.text();
    QString action = AppLiterals::CP_BTN_ACTION_UPDATE_PASS;
    CreateCustomToolButton(name, type, icon, action, noParams, empty, autoLaunch);
  }
  if (AppStateMgr::GetUpdateSecQaChallengeCount() != 0) {
    QString name = zvui::UPDATE_SECQA_BTN_NAME.text();
    QString icon = zvui::UPDATE_SECQA_ICON.text();
    QString action = AppLiterals::CP_BTN_ACTION_UPDATE_SECQA;
    CreateCustomToolButton(name, type, icon, action, noParams, empty, autoLaunch);
  }
}

void ControlPanelFrame::LoadWidgetButtonPanel() {
  if (mlstButtons.isEmpty()) {
    TSLOG_WARN("No buttons added into control panel");
    return;
  }
  int marked = 0;
  QToolButton* lastMarked = nullptr;
  for (int i = 0; i < mlstButtons.size(); ++i) {
    QToolButton* button = mlstButtons[i];
    // Rows fill from the left, four to a row: the sixth button, index 5, goes to row 5 / 4 = 1,
    // column 5 % 4 = 1. Adding it also gives the button its parent.
    ui->gridLayout_3->addWidget(button, i / kButtonsPerRow, i % kButtonsPerRow);
    if (marksAutoLaunch(button->property(qUtf8Printable(AppLiterals::CP_BTN_PROP_AUTO_LAUNCH)).toString())) {
      ++marked;
      lastMarked = button;
    }
  }
  // Two marked buttons are a configuration mistake: starting either would be a guess.
  if (marked == 1) lastMarked->animateClick(kAutoLaunchPressMs);
}

// Works only as a slot, since the button is found through sender(); a direct call finds none and
// returns.
void ControlPanelFrame::Handle_Button_Click(bool) {
  auto* button = qobject_cast<QToolButton*>(sender());
  if (!button) return;
  const QString action = button->property(qUtf8Printable(AppLiterals::CP_BTN_PROP_ACTION)).toString();
  const QString params = button->property(qUtf8Printable(AppLiterals::CP_BTN_PROP_PARAMS)).toString();
  const QString exe = button->property(qUtf8Printable(AppLiterals::CP_BTN_PROP_EXE)).toString();
  QString path;
  QString args;
  // The configured action text is mapped to a number first; a number without a case here, such as
  // 8, ends in the warning below.
  const int number = utils::GetActionEnum(action);
  switch (number) {
    case 1:
      readPathAndArgs(params, path, args);
      // The path goes out as configured; macros are replaced only in the arguments, inside
      // openExternalApp.
      openExternalApp(path, exe, args);
      break;
    case 2:
      emit ShowGenerateAccessCodeFrame();
      break;
    case 3:
      readPathAndArgs(params, path, args);
      // An empty path skips the macro step but is still sent, so the receiver of the signal has to
      // cope with an empty address.
      if (!path.isEmpty()) path = AppStateMgr::ReplaceMacrosInUrl(path);
      emit HandleBrowser(path, args);
      break;
    case 4:
      emit ShowUpdateFrame(AppTypes::CHLNG_PASSWORD);
      break;
    case 5:
      emit ShowUpdateFrame(AppTypes::CHLNG_SEC_QA);
      break;
    case 6:
      emit ShowDeviceMgmtFrame();
      break;
    case 7:
      // For this action the program field holds the web address.
      openUrl(exe);
      break;
    case 9:
      emit GetNotificationHistory();
      break;
    case 10:
      emit RequestLoginIDFrame(1);
      break;
    case 11:
      readPathAndArgs(params, path, args);
      if (!path.isEmpty()) path = AppStateMgr::ReplaceMacrosInUrl(path);
      emit HandleQuickApp(path);
      break;
    default:
      TSLOG_WARN("No handler associated with this action - %s", qUtf8Printable(action));
      break;
  }
}

// The arguments are split before the macros go in, so a value cannot add arguments of its own;
// a value that holds the separator would change the split the launcher makes, so it stops here.
void ControlPanelFrame::openExternalApp(const QString& path, const QString& exe, const QString& args) {
  if (args.isEmpty()) {
    emit OpenExternalApp(path, exe, args);
    return;
  }
  // Empty parts are kept, so "a;;b" stays three parts and joins back with each argument in its
  // place.
  QStringList parts = args.split(QLatin1Char(';'));
  for (QString& part : parts) {
    part = AppStateMgr::ReplaceMacrosFromString(part);
    if (part.contains(QLatin1Char(';'))) {
      TSLOG_WARN("External application %s not started: a macro value contains ';'", qUtf8Printable(exe));
      return;
    }
  }
  emit OpenExternalApp(path, exe, parts.join(QLatin1Char(';')));
}

// Only web addresses go to the desktop's opener, as the desktop user; the log shows the
// configured text, never the session values the macros put in.
void ControlPanelFrame::openUrl(const QString& configuredUrl) {
  const QUrl url = QUrl::fromUserInput(AppStateMgr::ReplaceMacrosInUrl(configuredUrl));
  const QString scheme = url.scheme().toLower();
  int status = 0;
  // The check has to follow fromUserInput, which can turn plain input into other schemes: an
  // absolute file path becomes a file address and is refused here.
  if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
    status = platform_open_with_desktop(url.toString(QUrl::FullyEncoded).toStdString()).started ? 1 : 0;
  } else {
    TSLOG_WARN("Only http and https addresses are opened");
  }
  // Status 0 covers both a refused address and an opener that did not start.
  TSLOG_NOTIFY("Open URL status %d for (%s)", status, qUtf8Printable(configuredUrl));
}

void ControlPanelFrame::FetchDeviceDetails() {
  emit ShowDeviceMgmtFrame();
}

// The widget must not be null, and an earlier one must be removed first, because only the latest
// pointer is remembered for RemoveWidgetFromLayout.
void ControlPanelFrame::AddWidgetToLayout(QWidget* widget) {
  mpViewPanelWidget = widget;
  ui->gridLayout_2->addWidget(widget);
  widget->resize(ui->pgViewPanel->size());
  widget->show();
  widget->setEnabled(true);
  setCurrentIndex(1);
  show();
}

// Does nothing when no widget is shown, so ShowControlPanelHome may be called at any time. The
// widget is not deleted.
void ControlPanelFrame::RemoveWidgetFromLayout() {
  if (!mpViewPanelWidget) return;
  ui->gridLayout_2->removeWidget(mpViewPanelWidget);
  // Leaving the layout does not change the widget's parent, so it would stay visible on the page
  // without this.
  mpViewPanelWidget->hide();
  // Drops every connection from the widget's own signals; whoever shows it again has to connect
  // them again.
  mpViewPanelWidget->disconnect();
  mpViewPanelWidget = nullptr;
}

void ControlPanelFrame::ShowControlPanelHome() {
  RemoveWidgetFromLayout();
  setCurrentIndex(0);
  show();
}

// Repeated passes swap neighbours that are out of order, so "beta", "Alpha" becomes "Alpha",
// "beta", and names equal but for case keep their order. To affect the grid it must run before
// LoadWidgetButtonPanel.
void ControlPanelFrame::SortButtonCaseInsensitive() {
  if (mlstButtons.size() < 2) return;
  for (int pass = 0; pass < mlstButtons.size() - 1; ++pass) {
    for (int i = 1; i < mlstButtons.size(); ++i) {
      if (mlstButtons[i - 1]->objectName().toUpper() > mlstButtons[i]->objectName().toUpper()) {
        mlstButtons.swapItemsAt(i - 1, i);
      }
    }
  }
}
