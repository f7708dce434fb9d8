// Every text the updater reports (the messages of UpdateProcessed and
// UpdateDownloadInstallFinished), in one place, byte for byte.
#pragma once

#include <QString>

namespace UpdaterText {

// ---- the check ----
extern const QString kNotAvailableTemplate;  // "%1" receives one of the reasons below
extern const QString kEmptyUpgradeUrl;
extern const QString kFetchConfigFailed;     // "%1" receives the network error text
extern const QString kEmptyUpdateUrl;        // the network error text of an empty URL
extern const QString kEmptyConfigData;
extern const QString kUnableToParseJson;     // followed by the parser's error text
extern const QString kVersionsEmpty;
extern const QString kUpToDate;
extern const QString kNotEligible;
extern const QString kNotConfigured;

// ---- the download and the install ----
extern const QString kUpdateNotAvailable;
extern const QString kDownloadFailedPrefix;  // followed by the network error text
extern const QString kReasonUnknown;
extern const QString kCannotCreateDownloadDir;
extern const QString kCannotOpenPackagePrefix;  // followed by the file's error text
extern const QString kToolDidNotStart;

// ---- the package check ----
extern const QString kConfigNotOverTls;
extern const QString kNoDigest;
extern const QString kDigestMismatch;
// Followed by why the signature failed ("it has no signature", ...).
extern const QString kSignatureRefusedPrefix;
extern const QString kUnsafeArchiveEntry;  // "%1" receives the entry's name

// ---- time limits (network error texts) ----
extern const QString kConfigTimedOut;   // "%1" receives the limit in seconds
extern const QString kPackageStalled;   // "%1" receives the limit in seconds

}  // namespace UpdaterText
