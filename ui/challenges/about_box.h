// The About dialog: the application's picture beside its version, the SDK version and the
// bank's support contacts (the resource text of the about page), and a Close button. The main window runs it modally and destroys it when it
// closes. Links in the text open in the desktop user's own browser or mail program, never
// inside the dialog and never as the privileged process.
#pragma once

#include <QDialog>

class QUrl;

namespace Ui {
class AboutUs;
}

class AboutUs : public QDialog {
  Q_OBJECT

 public:
  explicit AboutUs(QWidget* parent = nullptr);
  ~AboutUs() override;

 private:
  Q_DISABLE_COPY(AboutUs)

  static void openLink(const QUrl& link);

  Ui::AboutUs* ui;
};
