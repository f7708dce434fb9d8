/*
 * Shows the tunnelled services in a grid and lets the user switch them on and off.
 * PopulateServiceDetails copies the records into mmapServices and builds the rows; a flipped
 * switch goes through HandleServiceStateChanged, which notes name and row and emits ToggleService.
 * The answer comes back to ServiceHandled, which uses the noted name and row to find the widgets
 * and the record to update. DestroyServices takes the grid down, and the two handlers test for a
 * missing grid because of it.
 */
#include "ui/management/services_frame.h"

#include "appcore/app_state_mgr.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "ui/management/switch_button.h"
#include "ui_services_frame.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>

namespace {

constexpr int kRestAccessType = 2;  // reached through gateway HTTP connections: no switch
// The handlers find a row's widgets again by these columns, so the layout built in
// PopulateServiceDetails has to keep to them.
constexpr int kPortColumn = 2;
constexpr int kSwitchColumn = 3;

// The port of a service whose start was asked for and is not answered yet.
const char kStarting[] = "Starting...";

}  // namespace

ServicesFrame::ServicesFrame(QWidget* parent) : QFrame(parent), ui(new Ui::ServicesFrame) {
  ui->setupUi(this);
}

ServicesFrame::~ServicesFrame() {
  delete ui;
}

// A started service on local port 8080 gives "8080", a stopped one "0", and one without a switch
// "NA".
QString ServicesFrame::portText(const QORAService_s& service) {
  if (service.portType == kRestAccessType) return QStringLiteral("NA");
  return service.accessStarted ? QString::number(service.localPort) : QStringLiteral("0");
}

// Points into mmapServices, so writing through it changes the kept record. Null for an unknown
// name.
QORAService_s* ServicesFrame::service(const QString& name) {
  auto it = mmapServices.find(name);
  return it == mmapServices.end() ? nullptr : &it.value();
}

void ServicesFrame::PopulateServiceDetails() {
  const int proxyPort = AppStateMgr::GetVuntDetails().localProxyPort;
  // With port 0 the label keeps the text it already has.
  if (proxyPort != 0) ui->lblPort->setText(QString::number(proxyPort));

  const std::vector<QORAService_s> services = AppStateMgr::GetServiceDetails();
  if (services.empty()) {
    ui->lblServiceStatus->setText(zvui::NO_SERVICE_CONFIGURED.text());
    ui->scrollAreaServices->hide();
    ui->scrollAreaServices->setEnabled(false);
    return;
  }
  ui->lblServiceStatus->hide();
  ui->scrollAreaServices->show();
  ui->scrollAreaServices->setEnabled(true);
  // A later service of the same name replaces the earlier: one row per name.
  for (const QORAService_s& s : services) mmapServices.insert(QString::fromStdString(s.serviceName), s);

  QGridLayout* grid = ui->gridLayout;
  int row = 0;
  bool spacerPlaced = false;
  // QMap iterates in key order, so rows are sorted by name and not in the store's order.
  for (auto it = mmapServices.cbegin(); it != mmapServices.cend(); ++it, ++row) {
    const QORAService_s& s = it.value();
    auto* name = new QLabel(it.key());
    name->setObjectName(QStringLiteral("lblServiceName"));
    auto* colon = new QLabel(QStringLiteral(":"));
    colon->setObjectName(QStringLiteral("lblColon"));
    colon->setAlignment(Qt::AlignHCenter);
    colon->setFixedSize(20, 15);
    auto* port = new QLabel(portText(s));
    port->setObjectName(QStringLiteral("lblServicePort"));
    port->setFixedSize(100, 20);
    grid->addWidget(name, row, 0);
    grid->addWidget(colon, row, 1);
    grid->addWidget(port, row, kPortColumn);
    // The loop header still advances row here, so the grid rows stay in step with the map.
    if (s.portType == kRestAccessType) continue;

    auto* toggle = new SwitchButton(nullptr, SwitchButton::ON_OFF);
    toggle->setObjectName(QStringLiteral("btnToggle"));
    // One slot serves all the switches; it reads these two properties from its sender to learn
    // which service was flipped.
    toggle->setProperty("svcName", it.key());
    toggle->setProperty("row", row);
    // Set before the connect, so that showing the initial state cannot be taken for a request by
    // the user.
    toggle->setValue(s.accessStarted);
    connect(toggle, &SwitchButton::ButtonStateChanged, this, &ServicesFrame::HandleServiceStateChanged,
            Qt::UniqueConnection);
    grid->addWidget(toggle, row, kSwitchColumn);
    // One stretching item to the right of the switches is enough to take up the spare width of the
    // whole grid.
    if (!spacerPlaced) {
      grid->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Fixed), row, 4);
      spacerPlaced = true;
    }
  }
  if (!spacerPlaced) grid->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Fixed), 0, 3);
  // Here row is one past the last service: with three services in rows 0 to 2, the spacer goes
  // into row 3 and pushes them to the top.
  grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0);
}

void ServicesFrame::HandleServiceStateChanged(bool bState) {
  QObject* toggle = sender();
  if (!toggle) return;
  // Kept in members because ServiceHandled gets only a result code, with no service name.
  mqszServiceName = toggle->property("svcName").toString();
  mnServiceRow = toggle->property("row").toInt();
  const QORAService_s* record = service(mqszServiceName);
  if (!record) return;
  // Also stops a switch that is merely being set back to the recorded state from sending a new
  // request.
  if (bState == record->accessStarted) {
    TSLOG_NOTIFY("Service %s already %s", qUtf8Printable(mqszServiceName), bState ? "started" : "stopped");
    return;
  }
  // Until the answer comes the service has no port yet: "0" would read as stopped.
  if (bState && ui->gridLayout) {
    if (QLayoutItem* item = ui->gridLayout->itemAtPosition(mnServiceRow, kPortColumn)) {
      if (auto* port = qobject_cast<QLabel*>(item->widget())) port->setText(QLatin1String(kStarting));
    }
  }
  emit ToggleService(this, mqszServiceName, bState);
}

void ServicesFrame::ServiceHandled(QFrame*, int nRes) {
  QGridLayout* grid = ui->gridLayout;
  if (!grid) return;
  QLayoutItem* portItem = grid->itemAtPosition(mnServiceRow, kPortColumn);
  QLayoutItem* switchItem = grid->itemAtPosition(mnServiceRow, kSwitchColumn);
  auto* port = portItem ? qobject_cast<QLabel*>(portItem->widget()) : nullptr;
  auto* toggle = switchItem ? qobject_cast<SwitchButton*>(switchItem->widget()) : nullptr;
  QORAService_s* record = service(mqszServiceName);
  if (!toggle || !record) return;
  if (nRes != 0) {
    toggle->setValue(!toggle->value());
    if (port) port->setText(portText(*record));  // as before the flip
    return;
  }
  // Only the state and the port are taken over. If the store no longer lists the name, the record
  // stays as it was.
  for (const QORAService_s& s : AppStateMgr::GetServiceDetails()) {
    if (QString::fromStdString(s.serviceName) == mqszServiceName) {
      record->accessStarted = s.accessStarted;
      record->localPort = s.localPort;
      break;
    }
  }
  // The switch follows the record, not the state that was asked for.
  toggle->setValue(record->accessStarted);
  if (port) port->setText(portText(*record));
}

void ServicesFrame::DestroyServices() {
  QGridLayout* grid = ui->gridLayout;
  // Taking index 0 works until the grid is empty, since the remaining items move down. Spacers
  // have no widget, and deleting null does nothing.
  while (QLayoutItem* item = grid->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  delete grid;
  // Makes the handlers' null checks work for a late answer. PopulateServiceDetails has no such
  // check, so it must not be called after this.
  ui->gridLayout = nullptr;
}
