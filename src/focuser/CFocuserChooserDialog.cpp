/*
 * Builds the window where a focuser is picked, and runs the network searches that fill its list.
 * The identifier box is the single source of the answer: clicking a found row or the simulator
 * button only writes text into it, and accepting parses that text. A search runs on a worker
 * thread through RunSearch, which locks out a second one; when it finishes, control returns to the
 * window's thread, where ShowFound updates the list and status line. Choose wraps the whole life
 * of the dialog in one modal call.
 */
#include "focuser/CFocuserChooserDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <exception>
#include <string>
#include <utility>

#include "focuser/FocuserIdentifier.h"

namespace vexalo {

// One search on a thread of its own; the dialog reads its answer once it has finished.
class CFocuserChooserDialog::SearchThread : public QThread {
public:
    explicit SearchThread(std::function<std::vector<FoundFocuser>()> search)
        : m_search(std::move(search)) {}

    // These two fields carry the answer between threads without a lock: run() alone writes them,
    // and the dialog reads them only after the finished signal.
    std::vector<FoundFocuser> found;
    QString error;

protected:
    void run() override {
        // An exception leaving run() would end the whole program, so a failed search is turned
        // into text that ShowFound can display.
        try {
            found = m_search();
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
    }

private:
    std::function<std::vector<FoundFocuser>()> m_search;
};

CFocuserChooserDialog::CFocuserChooserDialog(const std::string& current, FocuserSearches searches,
                                             QWidget* parent)
    : QDialog(parent), m_searches(std::move(searches)) {
    setWindowTitle(QStringLiteral("Choose a Focuser"));

    m_identifier = new QLineEdit(QString::fromStdString(current), this);
    m_identifier->setObjectName(QStringLiteral("identifier"));
    m_identifier->setPlaceholderText(QStringLiteral("indi://localhost:7624/Focuser Simulator"));
    m_identifier->setToolTip(
        QStringLiteral("The focuser to link: sim:focuser, indi://HOST:PORT/DEVICE or "
                       "alpaca://HOST:PORT/focuser/N"));
    m_found = new QListWidget(this);
    m_found->setObjectName(QStringLiteral("found"));
    m_found->setToolTip(QStringLiteral("The focusers found; click one to choose it"));

    m_simulator = new QPushButton(QStringLiteral("Built-in simulator"), this);
    m_simulator->setToolTip(
        QStringLiteral("A simulated focuser inside Vexalo, to try the focuser tools"));

    auto* indiGroup = new QGroupBox(QStringLiteral("INDI server"), this);
    m_host = new QLineEdit(QStringLiteral("localhost"), indiGroup);
    m_host->setToolTip(QStringLiteral("The computer that runs the INDI server"));
    m_port = new QSpinBox(indiGroup);
    // Port 0 cannot be connected to, so the range starts at 1; 65535 is the highest TCP port.
    m_port->setRange(1, 65535);
    m_port->setValue(kDefaultIndiPort);
    m_port->setToolTip(QStringLiteral("The INDI server's port (7624 unless it was changed)"));
    m_findIndi = new QPushButton(QStringLiteral("Find INDI focusers"), indiGroup);
    m_findIndi->setToolTip(QStringLiteral("List the focusers this INDI server drives"));
    auto* indiLayout = new QHBoxLayout(indiGroup);
    indiLayout->addWidget(new QLabel(QStringLiteral("Host"), indiGroup));
    indiLayout->addWidget(m_host, 1);
    indiLayout->addWidget(new QLabel(QStringLiteral("Port"), indiGroup));
    indiLayout->addWidget(m_port);
    indiLayout->addWidget(m_findIndi);

    m_discoverAlpaca = new QPushButton(QStringLiteral("Discover ASCOM Alpaca focusers"), this);
    m_discoverAlpaca->setToolTip(
        QStringLiteral("Ask the local network for ASCOM Alpaca servers and list their focusers"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CFocuserChooserDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Focuser"), m_identifier);
    layout->addLayout(form);
    // The stretch factor gives the list the spare height when the window grows.
    layout->addWidget(m_found, 1);
    layout->addWidget(m_simulator);
    layout->addWidget(indiGroup);
    layout->addWidget(m_discoverAlpaca);
    layout->addWidget(m_status);
    layout->addWidget(buttons);
    resize(520, 380);

    connect(m_found, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // The current item becomes null when the list loses its selection; the box then keeps its
        // text.
        if (item != nullptr) {
            m_identifier->setText(item->data(Qt::UserRole).toString());
        }
    });
    connect(m_found, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(m_simulator, &QPushButton::clicked, this,
            [this] { m_identifier->setText(QString::fromUtf8(kSimulatorFocuserIdentifier)); });
    connect(m_findIndi, &QPushButton::clicked, this, [this] {
        if (!m_searches.indi) {
            return;
        }
        // Host and port are read here, on the window's thread, and captured by value, because the
        // worker must not touch widgets and the user may edit the boxes while it runs.
        const std::string host = m_host->text().trimmed().toStdString();
        const int port = m_port->value();
        RunSearch(QStringLiteral("Asking the INDI server at %1:%2 for its focusers...")
                      .arg(QString::fromStdString(host))
                      .arg(port),
                  [search = m_searches.indi, host, port] { return search(host, port); });
    });
    connect(m_discoverAlpaca, &QPushButton::clicked, this, [this] {
        if (!m_searches.alpaca) {
            return;
        }
        RunSearch(QStringLiteral("Discovering ASCOM Alpaca focusers..."), m_searches.alpaca);
    });
    // An empty std::function means the caller does not offer that search, so its button stays
    // disabled; RunSearch applies the same test when it enables the buttons again.
    m_findIndi->setEnabled(static_cast<bool>(m_searches.indi));
    m_discoverAlpaca->setEnabled(static_cast<bool>(m_searches.alpaca));
}

// Destroying a QThread that still runs aborts the program, hence the wait. Closing the dialog
// during a search therefore blocks until that search returns. A null pointer means no search was
// started or the finished handler has already taken the thread over.
CFocuserChooserDialog::~CFocuserChooserDialog() {
    if (m_thread != nullptr) {
        // A search still running is left to finish: its answer is no longer wanted.
        m_thread->wait();
        delete m_thread;
    }
}

// Starts one search at a time, since m_thread holds a single worker; a call during a search is
// ignored.
void CFocuserChooserDialog::RunSearch(const QString& what,
                                      std::function<std::vector<FoundFocuser>()> search) {
    if (m_searching) {
        return;
    }
    m_searching = true;
    m_findIndi->setEnabled(false);
    m_discoverAlpaca->setEnabled(false);
    m_status->setText(what);
    m_thread = new SearchThread(std::move(search));
    // Connected before start() so that a very quick search cannot finish unnoticed. With the
    // dialog as context object, the handler is queued to the window's thread, where widgets may be
    // changed. It resets the state before emitting searchEnded, so a slot of that signal can
    // already start another search.
    connect(m_thread, &QThread::finished, this, [this] {
        SearchThread* thread = m_thread;
        m_thread = nullptr;
        m_searching = false;
        m_findIndi->setEnabled(static_cast<bool>(m_searches.indi));
        m_discoverAlpaca->setEnabled(static_cast<bool>(m_searches.alpaca));
        ShowFound(thread->found, thread->error);
        thread->deleteLater();
        emit searchEnded();
    });
    m_thread->start();
}

void CFocuserChooserDialog::ShowFound(const std::vector<FoundFocuser>& found,
                                      const QString& error) {
    // A failed search leaves the rows of earlier searches in place and changes the status line
    // alone.
    if (!error.isEmpty()) {
        m_status->setText(QStringLiteral("The search failed: ") + error);
        return;
    }
    for (const FoundFocuser& f : found) {
        const QString identifier = QString::fromStdString(f.identifier);
        if (!m_found->findItems(identifier, Qt::MatchContains).isEmpty()) {
            continue;
        }
        // Passing m_found as parent appends the row and gives the list ownership of it. The text
        // is for reading; the bare identifier goes into UserRole, from which the selection handler
        // fills the box.
        auto* item = new QListWidgetItem(QString::fromStdString(f.name) + QStringLiteral("  (") +
                                             identifier + QStringLiteral(")"),
                                         m_found);
        item->setData(Qt::UserRole, identifier);
    }
    // The count is what this search answered, not the rows added: repeating a search that found 2
    // focusers says 2 again, though the list does not grow.
    m_status->setText(found.empty() ? QStringLiteral("No focuser was found.")
                                    : QStringLiteral("%1 focuser(s) found.").arg(found.size()));
}

std::string CFocuserChooserDialog::Identifier() const {
    return m_identifier->text().trimmed().toStdString();
}

bool CFocuserChooserDialog::IsFocuserIdentifier(const std::string& identifier) {
    std::string reason;
    return ParseFocuserIdentifier(identifier, reason).has_value();
}

// The OK button and a double click both end here. Text that does not parse keeps the dialog open
// and explains why in the status line; the parser's reason is added only when something was typed.
void CFocuserChooserDialog::accept() {
    const std::string identifier = Identifier();
    std::string reason;
    if (!ParseFocuserIdentifier(identifier, reason)) {
        QString text = QStringLiteral(
            "Choose a focuser from the list, or type sim:focuser, indi://HOST:PORT/DEVICE or "
            "alpaca://HOST:PORT/focuser/N.");
        if (!identifier.empty()) {
            text += QStringLiteral(" ") + QString::fromStdString(reason) + QStringLiteral(".");
        }
        m_status->setText(text);
        return;
    }
    QDialog::accept();
}

std::string CFocuserChooserDialog::Choose(QWidget* parent, const std::string& current,
                                          const FocuserSearches& searches) {
    CFocuserChooserDialog dialog(current, searches, parent);
    // exec() runs its own event loop, which also delivers the finished handler of a search while
    // the dialog is open.
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.Identifier();
}

}  // namespace vexalo
