// The automation contract with the store library: the dispatch identifiers this program calls.
//
// These numbers are the whole interface between the merge and the library that reads and
// writes PST files; the library (rdo/) implements them and the test fake (tests/fakes/) mimics
// them. Plain constants, usable from any thread.
#pragma once

#include "com/dispatch.h"

namespace zorvane::store::dispid {

// Session.
inline constexpr com::DispId kSessionOpenOrCreateStore = 0x6002001F;  // method
inline constexpr com::DispId kSessionOwnerWindow = 0x6002002B;        // put I4
inline constexpr com::DispId kSessionSwitchA = 0x60020029;            // put BOOL
inline constexpr com::DispId kSessionSwitchB = 0x6002002D;            // put BOOL
inline constexpr com::DispId kSessionStores = 0x6;                    // get
inline constexpr com::DispId kSessionEnd = 0x12;                      // method

// Store collection and store.
inline constexpr com::DispId kStoresDefaultStore = 0x4;       // get
inline constexpr com::DispId kStoreName = 0xA;                // get BSTR
inline constexpr com::DispId kStoreTopFolder = 0x68;          // get
inline constexpr com::DispId kStoreFallbackTopFolder = 0x67;  // get

// Folder.
inline constexpr com::DispId kFolderName = 0x0;         // get BSTR
inline constexpr com::DispId kFolderClass = 0x7;        // get BSTR
inline constexpr com::DispId kFolderSubfolders = 0x12;  // get
inline constexpr com::DispId kFolderItems = 0x11;       // get

// Folder or item.
inline constexpr com::DispId kSave = 0x6;  // method

// Collections (folders and items).
inline constexpr com::DispId kCollectionCount = 0x1;   // get I4
inline constexpr com::DispId kCollectionItemAt = 0x9;  // method, I4 1-based position
inline constexpr com::DispId kFoldersFirst = 0x5;      // method
inline constexpr com::DispId kFoldersNext = 0x7;       // method
inline constexpr com::DispId kFoldersAdd = 0x4;        // method: name, container class
inline constexpr com::DispId kItemsAdd = 0x4;          // method: message class

// Item.
inline constexpr com::DispId kItemCopyInto = 0x5;  // method: the target item

}  // namespace zorvane::store::dispid
