// Numbers of the program's resources, commands and controls.
//
// Menus, toolbar, accelerators and string tables of the original program are addressed by number;
// the Qt windows keep those numbers as object names and command ids so that a command, its menu
// item, its toolbar button and its status prompt stay one thing. Constants only; any thread.
#pragma once

namespace zorvane::res {

// Templates and pictures.
constexpr int kIdrMainFrame = 128;    // menu, toolbar, accelerators, icon, template string
constexpr int kIddMainSheet = 130;    // wizard sheet
constexpr int kIddSourcePage = 131;   // source page
constexpr int kIddOptionsPage = 132;  // options page
constexpr int kIddStatusPage = 133;   // status page
constexpr int kIdbLogoBanner = 134;   // maker's logo, 245 x 61
constexpr int kIddBanner = 135;       // banner dialog of the steps panel
constexpr int kIdbSourcePage = 136;   // page pictures, 91 x 77 each
constexpr int kIdbOptionsPage = 137;
constexpr int kIdbStatusPage = 138;
constexpr int kIddTemp = 140;             // self-closing start-up dialog
constexpr int kIdbToolbarHot = 143;       // hot toolbar images, 32 x 32
constexpr int kIdbToolbarSmall = 144;     // menu images, 16 x 16
constexpr int kIddAbout = 145;            // About box
constexpr int kIdbAboutBackground = 146;  // 427 x 339

// Commands shared by menu, toolbar and status prompts.
constexpr int kIdBack = 32772;
constexpr int kIdNext = 32773;
constexpr int kIdStop = 32774;
constexpr int kIdHelp = 32775;
constexpr int kIdHomePage = 32777;
constexpr int kIdAppAbout = 57664;
constexpr int kIdAppExit = 57665;
constexpr int kIdViewStatusBar = 59393;

// Controls of the wizard sheet and pages.
constexpr int kIdcBack = 1000;
constexpr int kIdcNext = 1001;
constexpr int kIdcStop = 1002;
constexpr int kIdcAdd = 1001;
constexpr int kIdcRemove = 1002;
constexpr int kIdcRemoveAll = 1003;
constexpr int kIdcHeader = 1005;
constexpr int kIdcJoin = 1008;
constexpr int kIdcMerge = 1009;
constexpr int kIdcMergeContacts = 1010;
constexpr int kIdcTargetFolder = 1011;
constexpr int kIdcBrowse = 1012;
constexpr int kIdcPstName = 1014;
constexpr int kIdcStoreName = 1015;
constexpr int kIdcLog = 1019;
constexpr int kIdcSourcesBar = 1020;
constexpr int kIdcFolderBar = 1021;
constexpr int kIdcItemCount = 1022;
constexpr int kIdcFolderName = 1023;
constexpr int kIdcSourceName = 1024;
// Controls beyond the original templates.
constexpr int kIdcAddFolder = 1101;
constexpr int kIdcMoveUp = 1102;
constexpr int kIdcMoveDown = 1103;
constexpr int kIdcAdvanced = 1104;
constexpr int kIdcChoices = 1105;
constexpr int kIdcOpenFolder = 1106;
constexpr int kIdcSaveLog = 1107;
constexpr int kIdcRate = 1108;
constexpr int kIdcAboutProduct = 1046;
constexpr int kIdcAboutVersion = 1047;
constexpr int kIdcAboutNotice = 1048;
constexpr int kIdcAboutCompany = 1049;
constexpr int kIdcAboutSupport = 1050;
constexpr int kIdcAboutSales = 1051;

}  // namespace zorvane::res
