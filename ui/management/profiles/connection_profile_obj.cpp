#include "ui/management/profiles/connection_profile_obj.h"

#include "appcore/zvui_strings.h"
#include "ui_connection_profile_obj.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QStyle>
#include <QStyleOption>

namespace {
const QString kLineStyle =
    QStringLiteral("QFrame { border: none; background-color: #E0E0E0; max-height: 1px; min-height: 1px; }");
constexpr char32_t kCircle = 0xF111;  // a small filled circle of the icon font

// The tick says which profile is the selected one: the selected row's button, disabled, shows
// it in its colours; the other rows' buttons, which select, show it greyed until they have the
// focus. (Left to the style, a disabled button would grey the selected row's tick instead.)
QIcon selectionTick(const QSize& size) {
  const QIcon tick(zvui::SELECT_PROFILE_ICON.text());
  const QPixmap coloured = tick.pixmap(size);  // at the screen's resolution
  QStyleOption option;
  option.palette = QApplication::palette();
  QPixmap greyed = QApplication::style()->generatedIconPixmap(QIcon::Disabled, coloured, &option);
  greyed.setDevicePixelRatio(coloured.devicePixelRatio());
  QIcon icon;
  icon.addPixmap(greyed, QIcon::Normal);
  icon.addPixmap(coloured, QIcon::Active);
  icon.addPixmap(coloured, QIcon::Disabled);
  return icon;
}
}  // namespace

ConnectionProfileObj::ConnectionProfileObj(QWidget* parent) : QFrame(parent), ui(new Ui::ConnectionProfileObj) {
  ui->setupUi(this);
  ui->btnDelete->setIcon(QIcon(zvui::DELETE_PROFILE_ICON.text()));
  ui->btnSelect->setIcon(selectionTick(ui->btnSelect->iconSize()));
  ui->btnDelete->setToolTip(zvui::TT_CONN_PROFILE_DELETE.text());
  ui->btnSelect->setToolTip(zvui::TT_CONN_PROFILE_APPLY.text());
  ui->btnDelete->setAccessibleName(ui->btnDelete->toolTip());
  ui->btnSelect->setAccessibleName(ui->btnSelect->toolTip());
  ui->btnDelete->setEnabled(true);
  ui->btnSelect->setEnabled(true);
  ui->line->setStyleSheet(kLineStyle);
  const int font = QFontDatabase::addApplicationFont(zvui::FONTAWESOME_FONTS.text());
  const QStringList families = font < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(font);
  if (!families.isEmpty()) {
    QFont symbolFont = ui->lblIndex->font();
    symbolFont.setFamily(families.first());
    symbolFont.setPointSize(6);
    ui->lblIndex->setFont(symbolFont);
  }
  ui->lblIndex->setText(QString::fromUcs4(&kCircle, 1));
  // Names come from imported documents: the label shows them literally.
  ui->lblProfileName->setTextFormat(Qt::RichText);
}

ConnectionProfileObj::~ConnectionProfileObj() { delete ui; }

void ConnectionProfileObj::SetProfileData(QString qszProfileName, bool bInbuiltProfile) {
  mqszProfileName = qszProfileName;
  mbInbuiltProfile = bInbuiltProfile;
  ui->lblProfileName->setText(mqszProfileName.toHtmlEscaped());
  if (mbInbuiltProfile) ui->btnDelete->hide();
}

void ConnectionProfileObj::SelectionStateChanged(QString qszSelectedProfileName) {
  const bool selected = !qszSelectedProfileName.isEmpty() && qszSelectedProfileName == mqszProfileName;
  ui->lblProfileName->setText(selected ? QStringLiteral("%1 <font color=\"grey\"> - selected</font>")
                                             .arg(mqszProfileName.toHtmlEscaped())
                                       : mqszProfileName.toHtmlEscaped());
  ui->btnSelect->setEnabled(!selected);
  ui->btnDelete->setEnabled(!selected);
}

void ConnectionProfileObj::on_btnSelect_clicked() { emit SelectProfileRequested(mqszProfileName); }

void ConnectionProfileObj::on_btnDelete_clicked() { emit DeleteProfileRequested(mqszProfileName, this); }
