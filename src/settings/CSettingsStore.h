#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QSettings;
class QTemporaryDir;

namespace vexalo {

// The per-user store of the program's settings: named sections ("Settings" and one per
// configuration), each with named 32-bit integer and text entries. Failures are not reported:
// a failed read gives the default, a failed write is lost.
class ISettingsStore {
public:
    virtual ~ISettingsStore() = default;

    virtual int GetInt(const std::string& section, const std::string& entry,
                       int defaultValue) const = 0;
    virtual std::string GetString(const std::string& section, const std::string& entry,
                                  const std::string& defaultValue) const = 0;
    virtual void WriteInt(const std::string& section, const std::string& entry, int value) = 0;
    virtual void WriteString(const std::string& section, const std::string& entry,
                             const std::string& value) = 0;
    // Removes one entry of a section; nothing happens when it does not exist.
    virtual void DeleteEntry(const std::string& section, const std::string& entry) = 0;
    // Removes a section with all its entries; nothing happens when it does not exist.
    virtual void DeleteSection(const std::string& section) = 0;
};

// The store on QSettings in the native format, organisation "Nurvant", application "Vexalo"
// (the registry key HKEY_CURRENT_USER\Software\Nurvant\Vexalo on Windows, the file
// ~/.config/Nurvant/Vexalo.conf on Linux). Every section is one group: a "/" or "\" in a
// section name (a configuration name typed by the user) is escaped, so that it never opens a
// sub-group, and the empty name is a group of its own rather than the store's root. Texts are
// UTF-8. Tests move the store with QSettings::setPath before they construct it.
//
// A file with content that cannot be read (junk lines, binary data, a broken section header;
// see SettingsFileCheck.h) is left as it is on disk until the first write: the store reads only
// the sections that can be read, exactly as they stand, and the others give their defaults.
// Before the first write the file is copied to "<file>.bak" (or ".bak.1", ".bak.2", ... when
// that name holds something else), then replaced by its readable sections, and the write goes
// on from there: the readable configurations keep every key, byte for byte. When no copy can be
// made, nothing is written. The store says so once (Notice).
class CSettingsStore : public ISettingsStore {
public:
    CSettingsStore();
    // A store in the given file (INI format).
    explicit CSettingsStore(const std::string& filePath);
    ~CSettingsStore() override;

    CSettingsStore(const CSettingsStore&) = delete;
    CSettingsStore& operator=(const CSettingsStore&) = delete;

    int GetInt(const std::string& section, const std::string& entry,
               int defaultValue) const override;
    std::string GetString(const std::string& section, const std::string& entry,
                          const std::string& defaultValue) const override;
    void WriteInt(const std::string& section, const std::string& entry, int value) override;
    void WriteString(const std::string& section, const std::string& entry,
                     const std::string& value) override;
    void DeleteEntry(const std::string& section, const std::string& entry) override;
    void DeleteSection(const std::string& section) override;

    // Writes pending changes to permanent storage now (QSettings also does this on its own).
    void Sync();
    // The file or registry path behind the store.
    std::string Location() const;

    // Whether the file had content that could not be read when the store was made.
    bool FoundUnreadableContent() const { return m_damaged; }
    // Where the unreadable content is (or will be) kept; empty when the file was sound.
    std::string BackupLocation() const { return m_backupPath.toStdString(); }
    // The message about unreadable content, handed out once: the first call after the store
    // was made returns it (empty when the file was sound), later calls return empty. A
    // message nobody took is written to stderr when the copy is made or the store ends.
    std::string TakeNotice();

    // The group or key name under which a section or entry name is kept: "%" becomes "%25",
    // "/" becomes "%2F", "\" becomes "%5C"; the empty name becomes "%".
    static QString EscapeName(const std::string& name);
    static std::string UnescapeName(const QString& escaped);

private:
    void CheckFile();
    // Before a write: keeps the copy of a damaged file and moves the store onto it. False when
    // the write must not happen.
    bool ReadyToWrite();
    void NoticeToStderr();
    QString Key(const std::string& section, const std::string& entry) const;

    std::function<std::unique_ptr<QSettings>()> m_open;  // the store's own file
    std::unique_ptr<QSettings> m_settings;
    // A damaged file: the store reads a copy of its readable sections in a scratch folder
    // until the first write.
    bool m_damaged = false;
    bool m_onOwnFile = true;
    bool m_writesRefused = false;
    QString m_path;
    QString m_backupPath;
    QByteArray m_readableContent;
    std::unique_ptr<QTemporaryDir> m_scratch;
    std::string m_notice;
    bool m_noticeGiven = false;
};

}  // namespace vexalo
