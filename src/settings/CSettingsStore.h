#pragma once

#include <QString>
#include <memory>
#include <string>

class QSettings;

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

    // The group or key name under which a section or entry name is kept: "%" becomes "%25",
    // "/" becomes "%2F", "\" becomes "%5C"; the empty name becomes "%".
    static QString EscapeName(const std::string& name);
    static std::string UnescapeName(const QString& escaped);

private:
    QString Key(const std::string& section, const std::string& entry) const;

    std::unique_ptr<QSettings> m_settings;
};

}  // namespace vexalo
