/*
 * Lists built-in and imported connection profiles as rows and turns the user's clicks into calls
 * on ConnectionProfileMgr. A row's request arrives at OnSelectRequested or OnDeleteRequested; the
 * manager is asked, and the rows learn the result through ConnectionProfileSelectionChanged or are
 * rebuilt by PopulateProfileSettings. An import runs from on_btnImport_clicked, which locks the
 * controls, to on_btnImport_ex, which unlocks them on each way out. The manager holds the profiles
 * and the selection, while the frame keeps the row widgets in mvProfileObjs.
 */
#include "ui/management/profiles/connection_profiles_frame.h"

#include "appcore/app_state_mgr.h"
#include "appcore/app_types.h"
#include "appcore/ui_seams.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "ui/management/profiles/connection_profile_mgr.h"
#include "ui/management/profiles/connection_profile_obj.h"
#include "ui_connection_profiles_frame.h"

#include <QFileInfo>
#include <QKeyEvent>

namespace {
// The limit itself still passes: a local file of 100000000 bytes is imported, one of 100000001 is
// refused.
constexpr qint64 kMaxProfileFileBytes = 100000000;
const QString kLineStyle =
    QStringLiteral("QFrame { border: none; background-color: #E0E0E0; max-height: 1px; min-height: 1px; }");

// Messages carry profile names and texts of imported documents and servers: shown literally.
bool Show(AppTypes::MBIcon icon, const QString& text) {
  // The result matters for MBICON_QUESTION, where OnDeleteRequested takes false as the user's no.
  return uiseam::ShowMessage(icon, utils::PlainTextToRichText(text), 0);
}
void ShowError(const QString& text) { Show(AppTypes::MBICON_ERROR, text); }
}  // namespace

ConnectionProfilesFrame::ConnectionProfilesFrame(QWidget* parent)
    : QFrame(parent), ui(new Ui::ConnectionProfilesFrame) {
  ui->setupUi(this);
  ui->verticalLayout_2->setAlignment(Qt::AlignTop);
  ui->leFile->setPlaceHolderMsg(zvui::PH_BROWSE_FILE.text());
  ui->btnImport->setToolTip(zvui::TT_CONN_PROFILE_IMPORT.text());
  ui->btnBrowse->setToolTip(zvui::PROFILE_BROWSE_DLG_TITLE.text());
  ui->btnClose->setToolTip(zvui::TT_CONN_PROFILE_CLOSE.text());
  ui->line->setStyleSheet(kLineStyle);
  // Signals emitted during this call reach the rows it has just connected, but no outside
  // listener, since nobody can connect to the frame before its constructor returns.
  PopulateProfileSettings();
  ui->leFile->setFocus();
}

// Frees the holder of widget pointers only. The widgets, rows included, belong to Qt's parent
// chain and go with the frame.
ConnectionProfilesFrame::~ConnectionProfilesFrame() { delete ui; }

// Rebuilds the rows from the manager's current lists, built-in profiles first. Pointers taken
// earlier from rows() are dangling afterwards.
void ConnectionProfilesFrame::PopulateProfileSettings() {
  ConnectionProfileMgr* mgr = ConnectionProfileMgr::GetInstance();
  const QStringList builtIn = mgr->GetBuiltInConnProfileNames();
  const QStringList imported = mgr->GetImportedConnProfileNames();
  const QString selected = mgr->GetSelectedProfile().trimmed();

  // The rows die at once, not at the next event loop turn, so a row whose signal is still being
  // handled must leave mvProfileObjs before this runs. OnDeleteRequested does that.
  qDeleteAll(mvProfileObjs);
  mvProfileObjs.clear();
  auto addRow = [this](const QString& name, bool inbuilt) {
    auto* row = new ConnectionProfileObj(this);
    row->SetProfileData(name, inbuilt);
    connect(row, &ConnectionProfileObj::SelectProfileRequested, this, &ConnectionProfilesFrame::OnSelectRequested,
            Qt::UniqueConnection);
    connect(this, &ConnectionProfilesFrame::ConnectionProfileSelectionChanged, row,
            &ConnectionProfileObj::SelectionStateChanged, Qt::UniqueConnection);
    // Built-in rows get no delete connection; OnDeleteRequested still checks the name itself, as
    // it is a public slot.
    if (!inbuilt) {
      connect(row, &ConnectionProfileObj::DeleteProfileRequested, this, &ConnectionProfilesFrame::OnDeleteRequested,
              Qt::UniqueConnection);
    }
    mvProfileObjs.append(row);
    ui->verticalLayout_2->addWidget(row);
  };
  for (const QString& name : builtIn) addRow(name, true);
  for (const QString& name : imported) addRow(name, false);

  // Emitted after the rows are connected, so that the new widgets can mark the selected one. When
  // nothing is selected and exactly one profile exists, that one is activated as if the user had
  // clicked it; with two or more the choice is left open.
  if (!selected.isEmpty()) {
    emit ConnectionProfileSelectionChanged(selected);
  } else if (mgr->GetProfileNameList().size() == 1) {
    OnSelectRequested(mgr->GetProfileNameList().first());
  }
}

void ConnectionProfilesFrame::OnSelectRequested(QString qszProfileName) {
  ConnectionProfileMgr* mgr = ConnectionProfileMgr::GetInstance();
  QString message;
  // On success the manager may leave text in message, which is then shown; an empty message means
  // no box at all. On failure the text is replaced by a fixed one.
  const bool ok = mgr->SetSelectedConnProfileName(qszProfileName, message);
  if (ok) {
    TSLOG_NOTIFY("Successfully activated connection profile");
    if (AppStateMgr::IsSdkInitialized()) message += QStringLiteral("\nRe-Initialize application for this profile to take effect");
  } else {
    message = QStringLiteral("Failed to activate connection profile - ");
    TSLOG_NOTIFY("Failed to activate connection profile");
  }
  if (!message.isEmpty()) {
    message += qszProfileName;
    Show(ok ? AppTypes::MBICON_INFO : AppTypes::MBICON_ERROR, message);
  }
  // The rows show what the manager actually holds, so a refused name is not marked selected.
  emit ConnectionProfileSelectionChanged(mgr->GetSelectedProfile());
}

// Asks for confirmation, has the manager delete the profile and rebuilds the list on success. An
// empty name, a built-in profile or a declined question ends it with nothing changed.
void ConnectionProfilesFrame::OnDeleteRequested(QString qszProfileName, ConnectionProfileObj* pProfileObj) {
  ConnectionProfileMgr* mgr = ConnectionProfileMgr::GetInstance();
  if (qszProfileName.isEmpty()) {
    ShowError(QStringLiteral("Please select a profile to delete"));
    return;
  }
  if (mgr->IsBuiltInProfile(qszProfileName)) {
    ShowError(QStringLiteral("Cannot delete inbuilt profile, please choose another profile"));
    return;
  }
  if (!Show(AppTypes::MBICON_QUESTION,
            QStringLiteral("Are you sure you want to delete ") + qszProfileName + QStringLiteral(" profile"))) {
    return;
  }
  QString message;
  const bool ok = mgr->DeleteConnProfileFromSettingFile(message, qszProfileName);
  // The row is usually the sender of the signal being handled, so it is freed with deleteLater
  // once control is back in the event loop. Taking it out of the vector first keeps qDeleteAll in
  // PopulateProfileSettings from deleting it a second time. A pointer that is not in the vector is
  // left alone.
  if (pProfileObj && mvProfileObjs.removeAll(pProfileObj) > 0) pProfileObj->deleteLater();
  if (ok) {
    PopulateProfileSettings();
    message = QStringLiteral("Successfully deleted ") + qszProfileName + QStringLiteral(" profile");
  } else {
    message = message.trimmed();
    if (message.isEmpty()) message = QStringLiteral("Failed to delete conenction profile - ") + qszProfileName;
    ShowError(message);
  }
  // The text goes in as an argument, not as the format, because a profile name may contain percent
  // signs.
  TSLOG_NOTIFY("%s", message.toUtf8().constData());
}

void ConnectionProfilesFrame::EnableDisableUIElements(bool enable) {
  // Focus moves to the field before the buttons are disabled; otherwise Qt would pass it on from a
  // disabled button to some other widget.
  ui->leFile->setFocus();
  ui->leFile->setReadOnly(!enable);
  ui->btnImport->setEnabled(enable);
  ui->btnBrowse->setEnabled(enable);
}

QString ConnectionProfilesFrame::chooseProfileFile() {
  // The dialog runs as the desktop user, and the chosen file is read with that user's rights.
  return uiseam::GetOpenFileName(zvui::PROFILE_BROWSE_DLG_TITLE.text(), QString(),
                                 QStringLiteral("Text Files (*.txt *.rtf);;Json (*.json);;Connection (*.connection)"), true)
      .trimmed();
}

void ConnectionProfilesFrame::on_btnBrowse_clicked() {
  const QString chosen = chooseProfileFile();
  // A cancelled dialog keeps whatever was typed before.
  if (!chosen.isEmpty()) ui->leFile->setText(chosen);
  ui->leFile->setFocus();
}

// With an empty field the button first opens the file chooser, so one click can both choose and
// import. If the field is still empty after that, the controls are unlocked here, as
// on_btnImport_ex is not reached.
void ConnectionProfilesFrame::on_btnImport_clicked() {
  EnableDisableUIElements(false);
  if (ui->leFile->text().trimmed().isEmpty()) {
    const QString chosen = chooseProfileFile();
    if (!chosen.isEmpty()) ui->leFile->setText(chosen);
  }
  if (!ui->leFile->text().trimmed().isEmpty()) {
    on_btnImport_ex();
  } else {
    EnableDisableUIElements(true);
  }
}

void ConnectionProfilesFrame::on_btnImport_ex() {
  const QString path = ui->leFile->text().trimmed();
  // Checked again because this method is public and can be called without on_btnImport_clicked.
  if (path.isEmpty()) {
    TSLOG_NOTIFY("Empty connection profile file name");
    EnableDisableUIElements(true);
    ShowError(QStringLiteral("Please choose or type name of connection profile file to import"));
    ui->leFile->clear();
    return;
  }
  const QFileInfo local(path);
  // The size test applies only to an existing local file. A URL is not one, so it goes on to the
  // manager unmeasured.
  if (local.isFile() && local.size() > kMaxProfileFileBytes) {
    TSLOG_NOTIFY("Connection profile files having size more than 100MB not allowed");
    EnableDisableUIElements(true);
    ShowError(QStringLiteral("Failed to import connection profile, file is too big. Try with file size upto 100Mb"));
    ui->leFile->clear();
    return;
  }
  // The import blocks until the manager returns, so the two progress signals enclose it, and the
  // hide comes before any message box.
  emit RequestProgressFrame();
  QString message;
  const bool ok = ConnectionProfileMgr::GetInstance()->LoadProfileFromImportedFile(message, path);
  emit RequestProgressFrameHide();
  if (ok) {
    PopulateProfileSettings();
    ui->leFile->clear();
    EnableDisableUIElements(true);
    return;
  }
  // After a failed load the typed path stays in the field, so that it can be corrected and tried
  // again.
  message = message.trimmed();
  if (message.isEmpty()) message = QStringLiteral("Failed to import connection profile from file : ") + path;
  EnableDisableUIElements(true);
  TSLOG_NOTIFY("%s", message.toUtf8().constData());
  ShowError(message);
}

void ConnectionProfilesFrame::on_btnClose_clicked() { emit ConnectionProfileSettingsAborted(); }

// Return and Enter act on the focused button; with the focus elsewhere, such as in the file field,
// they do nothing.
void ConnectionProfilesFrame::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (ui->btnClose->hasFocus()) {
      emit ConnectionProfileSettingsAborted();
    } else if (ui->btnBrowse->hasFocus()) {
      on_btnBrowse_clicked();
    } else if (ui->btnImport->hasFocus()) {
      on_btnImport_clicked();
    }
    event->accept();
    return;
  }
  // Every other key is swallowed.
  event->accept();
}
