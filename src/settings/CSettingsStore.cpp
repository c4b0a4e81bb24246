/*
 * Keeps integer and text entries in QSettings groups and protects a settings file that is partly
 * unreadable. Both constructors open the store and run CheckFile, which for a damaged file points
 * m_settings at a scratch copy of the readable sections. Reads go to whatever m_settings points
 * at; the writing and deleting calls first need a true from ReadyToWrite, which backs the file up,
 * replaces it with its readable part and moves m_settings back onto it. That move happens at most
 * once, and m_onOwnFile and m_writesRefused remember how it ended.
 */
#include "settings/CSettingsStore.h"

#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>

#include "settings/SettingsFileCheck.h"

namespace vexalo {

namespace {

QString ToQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// After a false result the content may hold only part of the file, so callers must not use it. An
// empty file gives true.
bool ReadWhole(const QString& path, QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    content = file.readAll();
    return file.error() == QFileDevice::NoError;
}

// QSaveFile writes to a temporary file and puts it in place only at commit, so a failed step
// leaves the previous file whole.
bool WriteWhole(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           file.commit();
}

// The first of "<file>.bak", "<file>.bak.1", ... that is free or already holds the content.
QString BackupPathFor(const QString& path, const QByteArray& content) {
    // The names run from ".bak" through ".bak.1" to ".bak.99". Taking a name that already holds
    // the same bytes keeps repeated starts on one damaged file from piling up copies; when all
    // hundred hold other content the result is empty.
    for (int n = 0; n < 100; ++n) {
        const QString candidate =
            n == 0 ? path + QStringLiteral(".bak") : path + QStringLiteral(".bak.%1").arg(n);
        QByteArray existing;
        if (!QFile::exists(candidate) || (ReadWhole(candidate, existing) && existing == content)) {
            return candidate;
        }
    }
    return {};
}

}  // namespace

CSettingsStore::CSettingsStore()
    : m_open([] {
          return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Nurvant"), QStringLiteral("Vexalo"));
      }) {
    // The opener is kept as a member because ReadyToWrite calls it again to open the same store
    // after replacing the file.
    m_settings = m_open();
    CheckFile();
}

// The lambda owns its copy of the path, since m_open outlives the constructor's argument.
CSettingsStore::CSettingsStore(const std::string& filePath)
    : m_open([path = ToQString(filePath)] {
          return std::make_unique<QSettings>(path, QSettings::IniFormat);
      }) {
    m_settings = m_open();
    CheckFile();
}

CSettingsStore::~CSettingsStore() {
    NoticeToStderr();
    // QSettings must let go of the scratch file before QTemporaryDir removes the folder. Members
    // left to themselves would go in reverse order of declaration, the folder first.
    m_settings.reset();
    m_scratch.reset();
}

void CSettingsStore::CheckFile() {
    // Taken before m_settings can move to the scratch copy, so Location names the store's own file
    // throughout.
    m_path = m_settings->fileName();
    QByteArray content;
    // (The registry of Windows is no file: nothing to check there.)
    if (!ReadWhole(m_path, content) || content.isEmpty()) {
        return;
    }
    auto scratch = std::make_unique<QTemporaryDir>();
    if (!scratch->isValid()) {
        return;
    }
    const SettingsFileCheck check = CheckSettingsFile(content, scratch->path());
    if (!check.damaged) {
        return;
    }
    m_damaged = true;
    m_readableContent = check.readableContent;
    m_backupPath = BackupPathFor(m_path, content);
    // The store reads the readable sections from a scratch copy; should that copy fail, it reads
    // what QSettings made of the file. Either way, writes wait for the copy of the file.
    const QString view = scratch->filePath(QStringLiteral("readable.ini"));
    if (WriteWhole(view, m_readableContent)) {
        m_settings = std::make_unique<QSettings>(view, QSettings::IniFormat);
    }
    m_onOwnFile = false;
    // The folder lives as long as this object, and the scratch copy with it.
    m_scratch = std::move(scratch);

    std::string sections;
    for (const std::string& name : check.unreadableSections) {
        sections += (sections.empty() ? "\"" : ", \"") + name + "\"";
    }
    m_notice = "The settings file " + m_path.toStdString() + " holds content that cannot be read";
    if (!sections.empty()) {
        m_notice += " (in " + sections + ")";
    }
    m_notice +=
        "; those settings take their defaults. Before the settings are next saved, the "
        "file is copied to " +
        (m_backupPath.isEmpty() ? std::string("a backup") : m_backupPath.toStdString()) + ".";
}

// The order is copy, replace, reopen: the file on disk is not touched until its bytes are held
// elsewhere.
bool CSettingsStore::ReadyToWrite() {
    if (m_onOwnFile) {
        return true;
    }
    // One refusal holds for the life of the store; later writes don't try again.
    if (m_writesRefused) {
        return false;
    }
    QByteArray current;
    const bool exists = QFile::exists(m_path);
    if (exists && !ReadWhole(m_path, current)) {
        current.clear();
    }
    bool kept = !exists;
    if (exists) {
        QByteArray backup;
        // The path chosen in CheckFile may since have been taken by other content, or the file
        // itself may have changed, so the choice is checked against the bytes on disk now.
        if (m_backupPath.isEmpty() || (QFile::exists(m_backupPath) &&
                                       !(ReadWhole(m_backupPath, backup) && backup == current))) {
            m_backupPath = BackupPathFor(m_path, current);
        }
        kept = !m_backupPath.isEmpty() && ((ReadWhole(m_backupPath, backup) && backup == current) ||
                                           WriteWhole(m_backupPath, current));
    }
    QByteArray replacement = m_readableContent;
    if (replacement.size() == current.size()) {
        replacement += '\n';  // so that QSettings sees the file changed and reads it again
    }
    // The test of kept comes first, so without a copy the replacement is not even tried.
    if (!kept || (exists && !WriteWhole(m_path, replacement))) {
        m_writesRefused = true;
        NoticeToStderr();
        std::fprintf(stderr,
                     "vexalo: no copy of the settings file %s could be kept: settings are not "
                     "saved in this run.\n",
                     m_path.toUtf8().constData());
        return false;
    }
    NoticeToStderr();
    // The assignment destroys the QSettings on the scratch copy, so the folder can be dropped two
    // lines below.
    m_settings = m_open();
    m_onOwnFile = true;
    m_scratch.reset();
    return true;
}

std::string CSettingsStore::TakeNotice() {
    if (m_noticeGiven) {
        return {};
    }
    m_noticeGiven = true;
    return m_notice;
}

void CSettingsStore::NoticeToStderr() {
    const std::string notice = TakeNotice();
    if (!notice.empty()) {
        std::fprintf(stderr, "vexalo: %s\n", notice.c_str());
    }
}

// "A/B%" becomes "A%2FB%25". A lone "%" can stand for the empty name because a real "%" is stored
// as "%25".
QString CSettingsStore::EscapeName(const std::string& name) {
    if (name.empty()) {
        return QStringLiteral("%");
    }
    QString escaped;
    for (const QChar c : ToQString(name)) {
        if (c == QLatin1Char('%')) {
            escaped += QLatin1String("%25");
        } else if (c == QLatin1Char('/')) {
            escaped += QLatin1String("%2F");
        } else if (c == QLatin1Char('\\')) {
            escaped += QLatin1String("%5C");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string CSettingsStore::UnescapeName(const QString& escaped) {
    if (escaped == QLatin1String("%")) {
        return {};
    }
    QString name = escaped;
    name.replace(QLatin1String("%2F"), QLatin1String("/"));
    name.replace(QLatin1String("%5C"), QLatin1String("\\"));
    // "%25" must be undone last: the name "%2F" is kept as "%252F", and undoing "%25" first would
    // turn it into "/".
    name.replace(QLatin1String("%25"), QLatin1String("%"));
    return name.toStdString();
}

// With both parts escaped, the key holds exactly one "/", so an entry sits one group deep.
QString CSettingsStore::Key(const std::string& section, const std::string& entry) const {
    return EscapeName(section) + QLatin1Char('/') + EscapeName(entry);
}

int CSettingsStore::GetInt(const std::string& section, const std::string& entry,
                           int defaultValue) const {
    const QVariant value = m_settings->value(Key(section, entry));
    if (!value.isValid()) {
        return defaultValue;
    }
    bool ok = false;
    // Read as 64 bits so that an unsigned value such as 4294967295 is accepted; the cast at the
    // end turns it into -1.
    const qlonglong number = value.toLongLong(&ok);
    if (!ok) {
        return defaultValue;
    }
    // A stored number is 32 bits wide: anything wider keeps its low 32 bits, as a 32-bit
    // registry number would.
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<qulonglong>(number)));
}

std::string CSettingsStore::GetString(const std::string& section, const std::string& entry,
                                      const std::string& defaultValue) const {
    const QVariant value = m_settings->value(Key(section, entry));
    if (!value.isValid()) {
        return defaultValue;
    }
    return value.toString().toStdString();
}

void CSettingsStore::WriteInt(const std::string& section, const std::string& entry, int value) {
    if (!ReadyToWrite()) {
        return;
    }
    m_settings->setValue(Key(section, entry), value);
}

void CSettingsStore::WriteString(const std::string& section, const std::string& entry,
                                 const std::string& value) {
    if (!ReadyToWrite()) {
        return;
    }
    m_settings->setValue(Key(section, entry), ToQString(value));
}

void CSettingsStore::DeleteEntry(const std::string& section, const std::string& entry) {
    // Removing what is not there changes nothing, and leaves a damaged file as it is.
    if (!m_settings->contains(Key(section, entry)) || !ReadyToWrite()) {
        return;
    }
    m_settings->remove(Key(section, entry));
}

void CSettingsStore::DeleteSection(const std::string& section) {
    // QSettings lists the groups under their stored names, so the escaped form is compared.
    if (!m_settings->childGroups().contains(EscapeName(section)) || !ReadyToWrite()) {
        return;
    }
    // The escaped name is never empty, so this never removes the whole store.
    m_settings->remove(EscapeName(section));
}

void CSettingsStore::Sync() {
    m_settings->sync();
}

std::string CSettingsStore::Location() const {
    return m_path.toStdString();
}

}  // namespace vexalo
