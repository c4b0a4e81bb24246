#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace vexalo {

// A focuser that a search found: its identifier and a name to show.
struct FoundFocuser {
    std::string identifier;  // "indi://host:7624/Focuser Simulator", "alpaca://…", "sim:focuser"
    std::string name;
};

// The searches the chooser offers. Each runs on a worker thread, may take a few seconds, and
// answers what it found (empty when nothing) or throws std::exception with the reason.
struct FocuserSearches {
    // The focusers of the INDI server at host:port.
    std::function<std::vector<FoundFocuser>(const std::string& host, int port)> indi;
    // The ASCOM Alpaca focusers that answer discovery on the local network.
    std::function<std::vector<FoundFocuser>()> alpaca;
};

// The focuser chooser: the built-in simulator, the focusers of an INDI server (host and port,
// default localhost 7624), and the ASCOM Alpaca focusers found by discovery; any identifier can
// also be typed. It opens with the current identifier preselected and answers the chosen one,
// or nothing when cancelled. A search runs without blocking the window; while it runs the
// dialog says so.
class CFocuserChooserDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDefaultIndiPort = 7624;

    CFocuserChooserDialog(const std::string& current, FocuserSearches searches,
                          QWidget* parent = nullptr);
    ~CFocuserChooserDialog() override;

    // The identifier in the box, without surrounding spaces.
    std::string Identifier() const;
    // True when the text is a well-formed identifier of one of the three kinds of focuser.
    static bool IsFocuserIdentifier(const std::string& identifier);

    // Runs the dialog; the chosen identifier, or empty when the user cancelled.
    static std::string Choose(QWidget* parent, const std::string& current,
                              const FocuserSearches& searches);

    // For tests: the controls, and whether a search is running.
    QLineEdit* IdentifierBox() const { return m_identifier; }
    QListWidget* FoundList() const { return m_found; }
    QLineEdit* HostBox() const { return m_host; }
    QSpinBox* PortBox() const { return m_port; }
    QPushButton* IndiButton() const { return m_findIndi; }
    QPushButton* AlpacaButton() const { return m_discoverAlpaca; }
    QPushButton* SimulatorButton() const { return m_simulator; }
    QLabel* StatusLine() const { return m_status; }
    bool Searching() const { return m_searching; }

    void accept() override;

signals:
    // A search ended (its results are in the list).
    void searchEnded();

private:
    void RunSearch(const QString& what, std::function<std::vector<FoundFocuser>()> search);
    void ShowFound(const std::vector<FoundFocuser>& found, const QString& error);

    FocuserSearches m_searches;
    QLineEdit* m_identifier = nullptr;
    QListWidget* m_found = nullptr;
    QLineEdit* m_host = nullptr;
    QSpinBox* m_port = nullptr;
    QPushButton* m_findIndi = nullptr;
    QPushButton* m_discoverAlpaca = nullptr;
    QPushButton* m_simulator = nullptr;
    QLabel* m_status = nullptr;
    bool m_searching = false;
    class SearchThread;
    SearchThread* m_thread = nullptr;
};

}  // namespace vexalo
