// The folder count of a source store: the denominator of the folder progress bar.
//
// Lists folders only (no items, no writes), depth first, adding each folder's subfolder count to
// the session's folder total before visiting its subfolders, so a subfolder that is listed but
// cannot be fetched still counts. Failures of single calls are passed over. Runs on the thread
// that opened the session; it does not look at the stop flag.
#pragma once

#include "store/dispatch_handle.h"
#include "store/store_session.h"

namespace zorvane::engine {

// Adds the number of folders below the store's root to the session's folder total. A store
// whose root or name cannot be read gets no count.
void CountSourceFolders(store::CStoreSession& session);
// Adds the number of folders below `folder`.
void CountSubfolders(store::CStoreSession& session, const store::DispatchHandle& folder);

}  // namespace zorvane::engine
