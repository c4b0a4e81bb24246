#pragma once

#include <cstdint>

namespace vexalo {

// The message parameters and result of the main window's message protocol. A pointer travels
// in an LParam (for example the help topic name or the address of a double).
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// The base of the user-defined messages.
inline constexpr int kUserMessageBase = 0x400;

// Every user-defined message of the main window, with its number. Panels send them (a direct,
// synchronous call on the main window); the capture watcher thread and the analysis pass post
// them (a queued event, safe from any thread). Unless a handler says otherwise it returns 1.
enum UserMessage : int {
    UM_SAVE_SETTINGS = 0x464,         // write all settings under the active configuration
    UM_LOAD_SETTINGS = 0x465,         // load the active configuration into members and panels
    UM_ANALYSE_SINGLE_IMAGE = 0x466,  // analyse the SingleImage file
    UM_REDRAW_VIEW = 0x467,           // invalidate the focus view
    UM_APPLY_CAPTURE_SETUP = 0x468,   // wParam 0 or 1: start, restart or stop the watcher
    UM_DETECT_CAPTURE_MODE = 0x469,   // start the capture-mode detection
    UM_CANCEL_DETECTION = 0x46A,      // end the detection without result
    UM_ALIGN_MASK = 0x46B,            // the Align button: align on the next pass
    UM_ANALYSIS_COMPLETE = 0x46C,     // posted at the end of every analysis pass
    UM_APPLY_DELETE_IMAGES = 0x46D,   // copy DeleteImages into the watcher
    UM_ZONES_CHANGED = 0x46E,         // the analysis zones must be rebuilt
    UM_DETECT_MASK = 0x46F,           // mask detection on the stacked image
    UM_QUERY_ALIGN_PENDING = 0x470,   // returns the align-pending flag
    UM_FOCUSER_MOVE = 0x471,          // wParam amount, lParam pointer to a focus error or 0
    UM_FOCUSER_STEP_IN = 0x472,
    UM_FOCUSER_STEP_OUT = 0x473,
    UM_MESSAGE_BOX = 0x474,       // wParam string id, lParam box style; returns the answer
    UM_SHOW_QUICKSTART = 0x475,   // the first tip and the QuickStart text
    UM_SHOW_HELP = 0x478,         // wParam help command (1), lParam topic (const char*)
    UM_DESTROY_PROGRESS = 0x47C,  // delete the progress panel
    UM_FOCUSER_LINK = 0x47D,      // returns 1 when linked, else 0
    UM_FOCUSER_UNLINK = 0x47E,    // returns 0
    UM_FOCUSER_CALIBRATE = 0x480,
    UM_FOCUSER_AUTOFOCUS = 0x481,
    UM_FOCUSER_HALT = 0x482,
    UM_FOCUSER_GET_MODE = 0x484,    // returns the focus sequence mode
    UM_FOCUSER_IS_MOVING = 0x485,   // returns 1 when linked and moving
    UM_GET_FOCUS_ERROR = 0x486,     // wParam pointer to a double; returns 0 when none exists
    UM_MASK_TYPE_CHANGED = 0x487,   // returns 0
    UM_DETECTION_COMPLETE = 0x4C8,  // wParam the watcher
    UM_DETECTION_PROGRESS = 0x4CA,  // wParam the watcher
    UM_IMAGE_READY = 0x4CB,         // wParam the watcher
    // The watcher thread ended by itself: the folder can no longer be read (removed, unmounted,
    // its permission taken away). wParam the watcher.
    UM_CAPTURE_FOLDER_LOST = 0x4CC,
};

// A command from a control (a button click), sent or posted with the control's identifier.
inline constexpr int kCommandMessage = 0x0111;

// Message-box styles and answers of the string-table message boxes.
inline constexpr int kBoxOk = 0x0;
inline constexpr int kBoxOkCancel = 0x1;
inline constexpr int kBoxIconStop = 0x10;
inline constexpr int kBoxIconQuestion = 0x20;
inline constexpr int kBoxIconExclamation = 0x30;
inline constexpr int kBoxIconInformation = 0x40;
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerCancel = 2;

// Identifiers of the main window's controls and its tabs.
namespace ids {
inline constexpr int kExit = 2;  // the Exit button; also the close command
inline constexpr int kAbout = 1044;
inline constexpr int kHelp = 1004;
inline constexpr int kQuickStartCheck = 1013;
inline constexpr int kResultsBox = 1003;
inline constexpr int kFocusView = 1042;
inline constexpr int kQuickStartText = 1082;
inline constexpr int kPanelArea = 1049;
inline constexpr int kTabCapture = 1051;
inline constexpr int kTabAnalysis = 1053;
inline constexpr int kTabView = 1055;
inline constexpr int kTabSelect = 1100;
inline constexpr int kTabFocuser = 1057;
inline constexpr int kTabParfocal = 1056;
inline constexpr int kTabConfig = 1054;
}  // namespace ids

}  // namespace vexalo
