/*
 * Holds the wording of the updater's messages as whole sentences, prefixes that callers append to,
 * and templates filled through arg(). The header must be included: its extern declarations give
 * these namespace-scope constants external linkage, and without them other files could not link to
 * them.
 */
#include "services/updater_texts.h"

namespace UpdaterText {

const QString kNotAvailableTemplate = QStringLiteral("Update Not available : %1");
const QString kEmptyUpgradeUrl = QStringLiteral("Empty or invalid upgrade url");
const QString kFetchConfigFailed = QStringLiteral("Failed to fetch update config, error : %1");
const QString kEmptyUpdateUrl = QStringLiteral("Empty Update URL");
const QString kEmptyConfigData = QStringLiteral("Empty config data");
const QString kUnableToParseJson = QStringLiteral("Unable to parse json - ");
const QString kVersionsEmpty = QStringLiteral("App version and upgrade version are empty");
const QString kUpToDate = QStringLiteral("Application is up-to-date");
const QString kNotEligible = QStringLiteral("Application not eligible for upgrade");
const QString kNotConfigured = QStringLiteral("Update not configured");

const QString kUpdateNotAvailable = QStringLiteral("Update not available");
// Also precedes a local write error of the package or signature file.
const QString kDownloadFailedPrefix = QStringLiteral("Failed to download update - ");
// Sent when DownloadUpdate fails with a blank message, as when the archive cannot be listed or
// yields no files.
const QString kReasonUnknown = QStringLiteral("Failed to download update - ReasonUnknown");
const QString kCannotCreateDownloadDir = QStringLiteral("Failed to create directory for update download");
const QString kCannotOpenPackagePrefix = QStringLiteral("Could not open directory for writing - ");
const QString kToolDidNotStart = QStringLiteral("Failed to start updater process");

const QString kConfigNotOverTls =
    QStringLiteral("Update package failed verification - the update configuration did not come over https");
const QString kNoDigest =
    QStringLiteral("Update package failed verification - the update configuration carries no valid sha256 digest");
const QString kDigestMismatch =
    QStringLiteral("Update package failed verification - its sha256 digest does not match the update configuration");
// A signature that could not be fetched is reported here too, without its network error, because
// the check runs either way.
const QString kSignatureRefusedPrefix = QStringLiteral("Update package failed verification - ");
const QString kUnsafeArchiveEntry = QStringLiteral(
    "Update package refused - the archive entry \"%1\" is an absolute path, holds a \"..\" segment or is a link");

const QString kConfigTimedOut = QStringLiteral("No answer from the update server within %1 s");
// The limit is divided by 1000.0, so 1500 ms reads "for 1.5 s"; for the package itself,
// kDownloadFailedPrefix goes in front.
const QString kPackageStalled = QStringLiteral("No data from the update server for %1 s");

}  // namespace UpdaterText
