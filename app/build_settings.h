// Addresses and file names chosen when the program is built (CMake cache variables), with
// placeholder defaults on a reserved domain. Constants only; any thread.
#pragma once

#ifndef ZORVANE_HOME_PAGE
#define ZORVANE_HOME_PAGE "https://www.zorvane.example/"
#endif
#ifndef ZORVANE_COMPANY_URL
#define ZORVANE_COMPANY_URL "https://www.zorvane.example/"
#endif
#ifndef ZORVANE_SUPPORT_EMAIL
#define ZORVANE_SUPPORT_EMAIL "support@zorvane.example"
#endif
#ifndef ZORVANE_SALES_EMAIL
#define ZORVANE_SALES_EMAIL "sales@zorvane.example"
#endif
#ifndef ZORVANE_HELP_FILE
#define ZORVANE_HELP_FILE "OstrellZorvane.html"
#endif

namespace zorvane::build {

constexpr const char* kHomePage = ZORVANE_HOME_PAGE;
constexpr const char* kCompanyUrl = ZORVANE_COMPANY_URL;
constexpr const char* kSupportEmail = ZORVANE_SUPPORT_EMAIL;
constexpr const char* kSalesEmail = ZORVANE_SALES_EMAIL;
constexpr const char* kHelpFile = ZORVANE_HELP_FILE;
constexpr const char* kProductName = "Zorvane";
constexpr const char* kVersionText = "Version: 16.0";
constexpr const char* kNotice = "Copyright (c) Zorvane Developers. Released under the MIT License.";
// The single-instance lock's name.
constexpr const char* kInstanceName = "ZORVANE-82C1-4f80-97C5-006FF4A4E302";
// Where the framework keeps its window state.
constexpr const char* kSettingsOrganization = "Zorvane1";

}  // namespace zorvane::build
