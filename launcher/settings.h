// Addresses of the project on its code host. They are fixed when the launcher is built, by
// the CMake cache variables TOLVARIN_PROJECT_PAGE_URL, TOLVARIN_RAW_FILE_BASE_URL and
// TOLVARIN_ISSUE_FORM_URL.
#pragma once

namespace settings {

// The project's page, without a trailing "/" (its issue list is this followed by "/issues").
constexpr const char* ProjectPageUrl() { return TOLVARIN_PROJECT_PAGE_URL; }

// The code host's base address for the raw files of the project's repository, without a trailing "/".
constexpr const char* RawFileBaseUrl() { return TOLVARIN_RAW_FILE_BASE_URL; }

// The project's new-issue form (an address whose path ends in "/issues/new"); the problem
// report adds its query to it.
constexpr const char* IssueFormUrl() { return TOLVARIN_ISSUE_FORM_URL; }

// Microsoft's page for App Installer, which brings winget.
constexpr const char* AppInstallerUrl() { return "https://apps.microsoft.com/detail/9NBLGGH4NNS1"; }

}  // namespace settings
