#pragma once

#include <string>
#include <vector>

namespace vexalo {

// The name of the configuration that always exists: loading it never fails, every missing value
// takes its default.
inline constexpr const char* kDefaultConfigurationName = "Default Vexalo";
// The store's key that holds the active configuration's name and the list of names.
inline constexpr const char* kSettingsSection = "Settings";
inline constexpr const char* kActiveConfigurationEntry = "ActiveVexalo";
// At most this many configuration names are kept ("Vexalo00" to "Vexalo31").
inline constexpr int kMaxConfigurations = 32;

// The range of the mask rotation in degrees, which depends on the mask type.
struct MaskRotationLimits {
    int minimum;
    int maximum;
};

// -89..90 for the Vexalo Mask (type 0), -5..65 for any other type.
MaskRotationLimits MaskRotationRange(int maskType);

// One configuration: every persistent value of the program, with its default. The names are
// the stored entry names. Booleans are 0 or 1 as stored. Values with a unit other than the
// stored one hold the in-memory unit (aspect ratio, seconds, pixels); the load and save rules
// in Configurations.h convert.
struct VexaloSettings {
    int MaskType = 0;        // 0 the Vexalo Mask, 1 the Vexalo Plus Mask
    int FilterIndex = 1;     // file-type filter last used in the single-image file dialog
    int AutoDetectMask = 1;  // auto-align to the mask at start-up
    int MaskRotation = 0;    // degrees, within MaskRotationRange(MaskType) after a load
    int AnnulusRadius = 32;  // inner radius of the analysis annulus, pixels, 16..256
    int AnnulusWidth = 8;    // pixels, 4..32
    int StackCount = 1;      // track-and-stack count, 1..15
    double Resample = 1.0;   // pixel aspect ratio (stored in percent)
    int FocusInDown = 1;     // reverse focus adjustment direction
    int VoiceFeedback = 1;
    std::string ImageFolder;     // capture folder
    int CaptureMode = 2;         // 1 capture folder, 2 single image file
    int DeleteImages = 1;        // delete image files after use, all but the last five
    std::string CompositeImage;  // capture name found by the last capture-mode detection
    std::string SingleImage;     // path of the last single image file
    double WaitTime = 0.25;      // minimum wait between images, seconds (stored in ms)
    int WhiteLimit = 60;
    int BlackLimit = 45;
    int AutoContrast = 1;
    int Negative = 1;
    int Zoom = 0;
    double FocusRate = 0.0;       // focuser steps or milliseconds per pixel (stored in tenths)
    double FocusTolerance = 1.0;  // auto-focus error tolerance, pixels (stored in tenths)
    double FocusStep = 1.0;       // pixel step size, pixels (stored in tenths)
    // The text forms of the parfocal records 1, 2, ... (stored as "Parfocal01", "Parfocal02",
    // ...). Record 0, the initial record of the list, is never stored and is not in here. A load
    // yields only non-empty texts; a save writes the texts up to the first empty one.
    std::vector<std::string> ParfocalTexts;
    int StepsAtStartup = 1;  // QuickStart tips on
    std::string Focuser;     // focuser driver identifier
    int FittedEstimate = 0;  // 1: the result gives the fitted focus estimate, 0 the zone fit

    bool operator==(const VexaloSettings&) const = default;
};

}  // namespace vexalo
