/*
 * Turns a text number into the wording the program shows, from one table compiled into the
 * program. LoadStringText and HasString both go through Table, which builds the map on the first
 * call and hands out the same one afterwards, so the two agree on which numbers exist. The map is
 * constant once built and lookups do not change it, so several threads may read it at the same
 * time. The returned texts are string literals: their pointers stay valid until the program ends,
 * and a caller neither frees nor alters them. No call has to come first, since any lookup prepares
 * the table itself.
 */
#include <map>

#include "resources/StringTexts.h"

namespace vexalo {

namespace {

// The vendor's support addresses that close the error messages (8000 to 8103, 265, 266).
#define VEXALO_SUPPORT_SITE "www.nurvant.example/support"
// These are macros, not constants, because the entries below join them to their own wording: the
// compiler merges adjacent string literals, which it cannot do with a const char* variable.
#define VEXALO_SUPPORT_EMAIL "support@nurvant.example"
// Begins with two line breaks, so that the ending stands as its own paragraph after a blank line;
// line breaks at the end of a message would widen that gap. It has no full stop: 265 and 266 add
// one behind it, while 8000 to 8103 end with the address itself. The other two macros must be
// defined wherever this one is used, because they are expanded there and not here; all three are
// undefined after the table.
#define VEXALO_SUPPORT_ENDING                                                          \
    "\r\n\r\nFor additional support, please report this error to " VEXALO_SUPPORT_SITE \
    " by email at:\r\n" VEXALO_SUPPORT_EMAIL

// The texts by number. Texts are kept as the program shows them: "\r\n" is a line break.
const std::map<int, const char*>& Table() {
    // Built on the first call, under the guard the language puts around the start of a local
    // static, and not changed afterwards. The map sorts by number, so entries may stand in any
    // order here, as 1051 does after 8103. A number must occur once: a second entry with it would
    // compile, but only one of the two would be kept. Where a long text is split over source lines
    // the pieces join without a gap, so the space between two words has to be inside one of them.
    static const std::map<int, const char*> table = {
        {101, "&About Vexalo..."},
        {203,
         "Vexalo uses these libraries, with thanks to their authors:\r\n\r\nQt 6 (Core, Gui and "
         "Widgets). "
         "Copyright (C) The Qt Company Ltd. and other contributors. Used under the GNU Lesser "
         "General "
         "Public License, version 3.\r\n\r\nCFITSIO, the FITS file subroutine library of the High "
         "Energy "
         "Astrophysics Science Archive Research Center (HEASARC) at NASA's Goddard Space Flight "
         "Center. "
         "Copyright (Unpublished--all rights reserved under the copyright laws of the United "
         "States), "
         "U.S. Government as represented by the Administrator of the National Aeronautics and "
         "Space "
         "Administration. No copyright is claimed in the United States under Title 17, U.S. "
         "Code.\r\n\r\nLibRaw, "
         "the camera RAW decoding library. Copyright (C) LibRaw LLC. Based on dcraw by Dave "
         "Coffin. "
         "Used under the GNU Lesser General Public License, version 2.1.\r\n\r\nlibjpeg-turbo. "
         "This "
         "software is based in part on the work of the Independent JPEG Group. Copyright (C) "
         "Thomas "
         "G. Lane, Guido Vollbeding, D. R. Commander and other contributors. Used under the IJG "
         "License "
         "and the Modified (3-clause) BSD License.\r\n\r\nLibTIFF. Copyright (c) 1988-1997 Sam "
         "Leffler. "
         "Copyright (c) 1991-1997 Silicon Graphics, Inc.\r\n\r\nzlib. Copyright (C) 1995-2022 "
         "Jean-loup "
         "Gailly and Mark Adler.\r\n\r\nTHIS SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF "
         "ANY "
         "KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF "
         "MERCHANTABILITY, "
         "FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR "
         "COPYRIGHT "
         "HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF "
         "CONTRACT, "
         "TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR "
         "OTHER "
         "DEALINGS IN THE SOFTWARE."},
        {204,
         "A very important setting on the Image Capture window is the \"Vexalo Mask\".  This "
         "setting "
         "tells Vexalo whether it is analyzing a high-precision Vexalo Mask or a Vexalo Plus "
         "Collimation "
         "Mask.\r\n\r\nVexalo will remember your setting once you have chosen the correct Vexalo "
         "Mask.\r\n\r\nYou "
         "may disable this message by clicking on \"QuickStart tips\" near the lower-left of the "
         "Vexalo "
         "window."},
        {209,
         "A very important setting on the Focus Analysis window is \"Reverse focus adjustment "
         "direction\". "
         " This setting tells Vexalo whether the focus errors it detects will be corrected by a "
         "Focus "
         "In or Focus Out adjustment.\r\n\r\nIf following the Vexalo recommendations to adjust "
         "focus "
         "makes the focus worse, then click on \"Reverse focus adjustment direction\" to change "
         "it.\r\n\r\nYou "
         "may disable this message by clicking on \"QuickStart tips\" near the lower-left of the "
         "Vexalo "
         "window."},
        {211,
         R"(Follow these steps \b after \b0 starting the \b Vexalo Analysis Software\b0 : \par\par \b )"
         R"(\i 1. \i0 Start Your Image Capture Program. \b0  Vexalo delegates image capture to the image )"
         R"(capture program which you received with your camera or from a third party. \par\par \b \i )"
         R"(2. \i0 Focus on a Bright Star. \b0  Using the real-time, preview, or focus feature of your )"
         R"(image capture program to see live images, center on a bright star and manually focus until )"
         R"(you have a reasonably good focus. \par\par \b \i 3. \i0 Place the Vexalo Mask on the Telescope. )"
         R"(\b0  Click the \b ? Help \b0 button to view the User's Guide for the recommended way to align )"
         R"(the mask on the telescope.  For a QuickStart, you may place the mask on the telescope rotated )"
         R"(in any way. \par\par \b \i 4. \i0 Re-Center on the Star. \b0  Re-center on the star in case )"
         R"(your telescope has moved while placing the mask. \par\par \b \i 5. \i0 Start the Image Capture. )"
         R"(\b0  Start image capture to begin saving individual uncombined images of the star into a file )"
         R"(folder in the same way you save images for track-and-stack processing.  \b Notice\b0 : Vexalo )"
         R"(will remove files it processes, so the saved images will not take too much space in your file )"
         R"(folder.  Make a note of the folder to which you are saving the images for use in \b Step 6\b0 )"
         R"(. \par\par \b \i 6. \i0 Return to the Vexalo Analysis Software. \b0  If necessary, click the )"
         R"(\b Browse \b0 button in the Image Capture window to set the Image Capture Folder to be the )"
         R"(same folder where you are saving your image files in \b Step 5\b0. \par\par \b \i 7. \i0 Check )"
         R"(the Progress Bar at the left. \b0   If you do not see progress in a few seconds, then verify )"
         R"(the above steps.)"},
        {222,
         "Vexalo was unable to connect to the Image Capture Folder.\r\n\r\nChoose the folder where "
         "your "
         "image capture program is saving image files."},
        {229,
         "Auto-focus failed to run to successful completion.\r\n\r\nSymptom was a worse focus "
         "error in the same direction.  Possible causes are the wrong sign on \"Focuser Rate\" or "
         "a "
         "too small \"Auto focus error tolerance\".\r\n\r\nClick the \"?\" Help button for "
         "additional information."},
        {230,
         "Auto-focus failed to run to successful completion.\r\n\r\nSymptom was a worse focus "
         "error in the opposite direction.  Possible causes are a too large \"Focuser Rate\" or a "
         "too small \"Auto focus error tolerance\".\r\n\r\nClick the \"?\" Help button for "
         "additional information."},
        {231,
         "Auto-focus failed to run to successful completion.\r\n\r\nSymptom was not achieving "
         "\"Auto focus error tolerance\" after 5 focus pulses and a focus error in the same "
         "direction.  Possible cause is a too small \"Focuser Rate\".\r\n\r\nClick the \"?\" "
         "Help button for additional information."},
        {232,
         "Auto-focus failed to run to successful completion.\r\n\r\nSymptom was not achieving "
         "\"Auto focus error tolerance\" after 5 focus pulses and a focus error in the opposite "
         "direction.  Possible cause is a too large \"Focuser Rate\".\r\n\r\nClick the \"?\" "
         "Help button for additional information."},
        {265,
         "Calibration failed to run to successful completion.\r\n\r\nSymptom was the focuser "
         "reached its limit and could not move farther.\r\n\r\nClick the \"?\" Help button for "
         "additional information." VEXALO_SUPPORT_ENDING "."},
        {266,
         "Calibration failed to run to successful completion.\r\n\r\nSymptom was the focuser "
         "moved too often without reaching the required calibration focus error.\r\n\r\nClick "
         "the \"?\" Help button for additional information." VEXALO_SUPPORT_ENDING "."},
        {268, "Parfocal not used"},
        {270, "Filter Name"},
        {271, "Offset"},
        {272,
         "The \"Focuser Rate\" must be set before using any power focus tools.  Start by "
         "calibrating "
         "your focuser with the \"Calibrate\" button or if you know the focuser rate then enter it "
         "in "
         "\"Focuser Rate\"."},
        {8000,
         "The ASCOM DriverHelper.Chooser was not found or has not been "
         "installed." VEXALO_SUPPORT_ENDING},
        {8002,
         "The Choose member of ASCOM DriverHelper.Chooser was not found." VEXALO_SUPPORT_ENDING},
        {8003, "The Choose member of ASCOM DriverHelper.Chooser failed." VEXALO_SUPPORT_ENDING},
        {8004, "The ASCOM DriverHelper.Chooser failed to start." VEXALO_SUPPORT_ENDING},
        {8005,
         "The DeviceType member of ASCOM DriverHelper.Chooser was not "
         "found." VEXALO_SUPPORT_ENDING},
        {8006, "The DeviceType member of ASCOM DriverHelper.Chooser failed." VEXALO_SUPPORT_ENDING},
        {8100,
         "The ASCOM focuser %S was not found or has not been installed." VEXALO_SUPPORT_ENDING},
        {8101, "The ASCOM focuser %S failed to start." VEXALO_SUPPORT_ENDING},
        {8102, "The %S member of ASCOM focuser %S was not found." VEXALO_SUPPORT_ENDING},
        {8103,
         "The %S member of ASCOM focuser %S failed.\r\n\r\nPlease check the Properties settings "
         "for your focuser in the \"ASCOM Focuser Chooser\" dialog when you click "
         "\"Link\"." VEXALO_SUPPORT_ENDING},
        {1051, "Image Capture"},
        {1053, "Focus Analysis"},
        {1054, "Configuration"},
        {1055, "Focus View"},
        {1056, "Parfocal"},
        {1057, "ASCOM Focuser"},
        {1100, "Star Selection"},
        {1101,
         "The star selection tab is an advanced feature.  If you are performing typical focus and "
         "collimation "
         "analysis, then you will not use this tab.\r\n\r\nIf you are performing advanced focus or "
         "collimation "
         "analysis and want to use a different star, then click on the desired star in the image "
         "to "
         "the right.\r\n\r\nClick the Help button for additional information."},
    };
    // Some entries need care when edited. Text 211 is a raw string, where a backslash stands for
    // itself: \par and \b stay in it as rich-text control words, whereas \b in an ordinary literal
    // would be a backspace. Texts 8100 to 8103 carry %S marks that are stored as they are; 8102
    // and 8103 have two, the member first and the focuser second, so code that fills them must
    // keep that order.
    return table;
}

#undef VEXALO_SUPPORT_ENDING
#undef VEXALO_SUPPORT_EMAIL
#undef VEXALO_SUPPORT_SITE

}  // namespace

// Looks the number up and returns the stored pointer, without a copy and without filling in the %S
// marks. The result is never null, so it can go straight to code that expects a C string. For
// example, 1055 gives "Focus View", while 1052 has no entry and gives the empty text. A caller
// that must tell a missing number from a known one asks HasString.
const char* LoadStringText(int id) {
    const auto& table = Table();
    // find leaves the table as it is when the number is missing. The square brackets of a map
    // would add an entry with a null pointer, and they are not available on this constant map.
    const auto found = table.find(id);
    return found != table.end() ? found->second : "";
}

// Tells whether the number has an entry, without looking at its text. A map holds a number at most
// once, so count gives 0 or 1: 8004 gives 1 and so true, 8001 gives 0 and so false, although it
// lies between numbers in use.
bool HasString(int id) {
    return Table().count(id) != 0;
}

}  // namespace vexalo
