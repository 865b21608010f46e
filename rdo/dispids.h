// The dispatch identifiers the store library's objects answer, object by object.
//
// They are the library's side of the automation contract: the merge calls these numbers, and
// each object of this folder answers exactly them, with the kinds noted here. Plain constants,
// usable from any thread.
#pragma once

#include "com/dispatch.h"

namespace zorvane::rdo::dispid {

// Session.
inline constexpr com::DispId kOpenOrCreateStore = 0x6002001F;  // method
inline constexpr com::DispId kOwnerWindow = 0x6002002B;        // put I4
inline constexpr com::DispId kSwitchA = 0x60020029;            // put BOOL, no effect here
inline constexpr com::DispId kSwitchB = 0x6002002D;            // put BOOL, no effect here
inline constexpr com::DispId kStores = 0x6;                    // get
inline constexpr com::DispId kEndSession = 0x12;               // method

// Store collection and store.
inline constexpr com::DispId kDefaultStore = 0x4;  // get
inline constexpr com::DispId kStoreName = 0xA;     // get BSTR
inline constexpr com::DispId kTopFolder = 0x68;    // get: the top of the personal folders
inline constexpr com::DispId kRootFolder = 0x67;   // get: the root of the folder tree

// Folder.
inline constexpr com::DispId kFolderName = 0x0;   // get BSTR
inline constexpr com::DispId kFolderClass = 0x7;  // get BSTR
inline constexpr com::DispId kSubfolders = 0x12;  // get
inline constexpr com::DispId kItems = 0x11;       // get

// Folder or item.
inline constexpr com::DispId kSave = 0x6;  // method

// Collections.
inline constexpr com::DispId kCount = 0x1;   // get I4
inline constexpr com::DispId kItemAt = 0x9;  // method, I4 1-based position
inline constexpr com::DispId kFirst = 0x5;   // method (folders)
inline constexpr com::DispId kNext = 0x7;    // method (folders)
inline constexpr com::DispId kAdd = 0x4;     // method: folder name and class, or item class

// Item.
inline constexpr com::DispId kCopyInto = 0x5;  // method: a new item

}  // namespace zorvane::rdo::dispid
