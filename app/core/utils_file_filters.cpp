// The file-dialog filters for upload fields. A first form: every upload offers all files; the
// filters by MIME group and extension arrive with the file-type tables.
#include "app/core/utils.h"

namespace utils {

QString getAcceptFilterString(QStringList /*accepted*/) { return QStringLiteral("All Files (*.*)"); }

}  // namespace utils
