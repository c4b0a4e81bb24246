/*
 * Supplies the chooser that lets the user pick a focuser: normally a dialog fed by INDI and Alpaca
 * searches, or a replacement if one has been set. Both kinds of result are reduced to an
 * identifier and a name, so the dialog handles them alike.
 */
#include "focuser/FocuserChooser.h"

#include <QPointer>
#include <QWidget>
#include <chrono>

#include "focuser/AlpacaDiscovery.h"
#include "focuser/CFocuserChooserDialog.h"
#include "focuser/IndiFocuserList.h"

namespace vexalo {

namespace {

// How long a search waits for answers.
constexpr std::chrono::milliseconds kIndiListWait{3000};
constexpr std::chrono::milliseconds kAlpacaListenTime{1500};

// Only packs the searches as callables; nothing is searched until one is invoked.
FocuserSearches RealSearches() {
    FocuserSearches searches;
    searches.indi = [](const std::string& host, int port) {
        std::vector<FoundFocuser> found;
        for (const IndiFoundFocuser& f : ListIndiFocusers(host, port, kIndiListWait)) {
            found.push_back({f.identifier, f.device});
        }
        return found;
    };
    searches.alpaca = [] {
        AlpacaDiscoveryOptions options;
        options.listenTime = kAlpacaListenTime;
        std::vector<FoundFocuser> found;
        for (const AlpacaDiscoveredFocuser& f : DiscoverAlpacaFocusers(options)) {
            found.push_back({f.identifier, f.deviceName});
        }
        return found;
    };
    return searches;
}

class DialogChooser : public IFocuserChooser {
public:
    std::string Choose(const std::string& current) override {
        return CFocuserChooserDialog::Choose(owner, current, RealSearches());
    }
    // Becomes null when the widget is destroyed, which matters because the static chooser can
    // outlive its window.
    QPointer<QWidget> owner;
};

// Returns a reference to the one stored pointer, so SetFocuserChooser can assign through it.
IFocuserChooser*& Replacement() {
    static IFocuserChooser* chooser = nullptr;
    return chooser;
}

}  // namespace

IFocuserChooser& FocuserChooser(QWidget* owner) {
    if (Replacement() != nullptr) {
        return *Replacement();
    }
    // One object serves all callers, so each call changes the owner for references handed out
    // earlier too.
    static DialogChooser dialog;
    dialog.owner = owner;
    return dialog;
}

// The pointer is not owned and must stay valid while set; null brings the dialog back.
void SetFocuserChooser(IFocuserChooser* chooser) {
    Replacement() = chooser;
}

}  // namespace vexalo
