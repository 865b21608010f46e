// The program's own window messages, 1313 to 1319 (1318 is unused).
//
// Sent with kit::SendWindowMessage or posted with kit::PostWindowMessage; handlers answer 0 when
// the work is done or the sheet may go on, 1 when it is not or the sheet must stay.
#pragma once

namespace zorvane::wizard {

constexpr int kWmUser = 1024;
constexpr int UWM_APP_READY = kWmUser + 289;      // 1313 application -> main frame, posted
constexpr int UWM_SHOW_PAGE = kWmUser + 290;      // 1314 sheet -> sheet, posted, wParam page
constexpr int UWM_PAGE_SHOWN = kWmUser + 291;     // 1315 sheet -> shown page, posted
constexpr int UWM_PAGE_BACK = kWmUser + 292;      // 1316 sheet -> current page, sent
constexpr int UWM_PAGE_VALIDATE = kWmUser + 293;  // 1317 sheet -> current page, sent
constexpr int UWM_MERGE_DONE = kWmUser + 295;     // 1319 merge worker -> status page, posted

static_assert(UWM_APP_READY == 1313 && UWM_MERGE_DONE == 1319);

}  // namespace zorvane::wizard
