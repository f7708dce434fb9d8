// The dashboard: the logged-in home view. Page 0 is a grid of large tool buttons that the
// gateway's button configuration describes (or the configured web page); page 1 hosts one frame
// at a time that the main window opens from here (device list, credential update, access code,
// notification lists, quick in-app page). The dashboard never talks to the SDK: every action
// becomes a signal that the main window handles.
#pragma once

#include "appcore/app_types.h"

#include <QJsonValue>
#include <QList>
#include <QStackedWidget>
#include <QString>

class InAppWebView;
class QToolButton;

namespace Ui {
class ControlPanelFrame;
}

// The caption wrapping of the dashboard's buttons: words joined on lines shorter than 15
// characters, a longer word on a line of its own.
QString createButtonName(QString text);

class ControlPanelFrame : public QStackedWidget {
  Q_OBJECT

 public:
  explicit ControlPanelFrame(QWidget* parent = nullptr);
  ~ControlPanelFrame() override;

  // Builds the dashboard once per login: mode 2 the buttons of the JSON array (then the
  // credential-update buttons), mode 1 the web page of the URL. Invokable: the main window
  // reaches the cached frame by name.
  Q_INVOKABLE void RenderControlPanel(AppTypes::ControlPanel_Mode mode, QString data);
  void LoadControlPanelUrl(QString url);
  void CreateButtonPanelFromJson(QString data);
  void CreateControlPanelButton(const QJsonValue& element);
  void CreateCustomToolButton(QString& name, QString& imageType, QString& imageData, QString& action,
                              QString& params, QString& exe, QString& autoLaunch);
  void CreateUpdateCredsButton();
  void LoadWidgetButtonPanel();

  // The view page: at most one frame at a time, owned by the caller.
  void AddWidgetToLayout(QWidget* widget);
  void RemoveWidgetFromLayout();
  Q_INVOKABLE void ShowControlPanelHome();

  // Orders the button list by upper-cased object name; the grid is not rebuilt.
  void SortButtonCaseInsensitive();

  const QList<QToolButton*>& buttons() const { return mlstButtons; }
  QWidget* viewPanelWidget() const { return mpViewPanelWidget; }
  InAppWebView* webView() const { return mpWebView; }

 signals:
  void ShowGenerateAccessCodeFrame();
  void OpenExternalApp(QString qszPath, QString qszExe, QString qszArgs);
  void ShowUpdateFrame(int nChlngType);
  void ShowDeviceMgmtFrame();
  void HandleBrowser(QString qszUrl, QString qszSpecs);
  void GetNotificationHistory();
  void RequestLoginIDFrame(int nLoginIDFrmMode);
  void HandleQuickApp(QString qszUrl);

 public slots:
  void Handle_Button_Click(bool bClicked);
  void FetchDeviceDetails();

 private:
  Q_DISABLE_COPY(ControlPanelFrame)

  void openUrl(const QString& configuredUrl);
  void openExternalApp(const QString& path, const QString& exe, const QString& args);

  Ui::ControlPanelFrame* ui;
  QList<QToolButton*> mlstButtons;
  QWidget* mpViewPanelWidget = nullptr;
  InAppWebView* mpWebView = nullptr;
};
