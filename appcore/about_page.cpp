/*
 * Joins three escaped settings values into fixed HTML and returns the result as a template whose
 * two version markers are still unfilled.
 */
#include "appcore/about_page.h"

#include "appcore/app_settings.h"

QString BuildAboutPage() {
  const QString phone = AppSettings::Text("app_support_phone").toHtmlEscaped();
  const QString email = AppSettings::Text("app_support_email").toHtmlEscaped();
  // Escaping covers double quotes too, which matters here: the value goes inside the href
  // attribute, where a bare quote would end the link early.
  const QString website = AppSettings::Text("app_support_website").toHtmlEscaped();
  return QStringLiteral(
             "<html><head><style type=\"text/css\">"
             "p, li { white-space: pre-wrap; } "
             "p { margin-top:0px; margin-bottom:5px; margin-left:0px; margin-right:0px; "
             "-qt-block-indent:0; text-indent:0px; }"
             "</style></head><body>"
             "<p><span>Application Version : %1</span></p>"
             "<p><span>ZAVRID SDK Version : %2</span></p>"
             "<p><span>Contact Number : ") +
         phone + QStringLiteral("</span></p><p><span>Contact Email : ") + email +
         QStringLiteral("</span></p><p><span>Website : <a href=\"") + website +
         QStringLiteral("\">Holvik Bank</a></span></p></body></html>");
}
