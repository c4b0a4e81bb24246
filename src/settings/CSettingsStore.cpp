/*
 * Keeps sections and entries in QSettings, where a section is a group and an entry is a key inside
 * it. Each read, write and delete first escapes the names it is given, so only the slash added by
 * Key separates group from key. Reads fall back to the caller's default when the value is absent,
 * and integer reads also do so when it is not a number.
 */
#include "settings/CSettingsStore.h"

#include <QSettings>
#include <cstdint>

namespace vexalo {

namespace {

// The length is passed along, so a text with a zero character inside is not cut short there.
QString ToQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CSettingsStore::CSettingsStore()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Nurvant"), QStringLiteral("Vexalo"))) {
}

CSettingsStore::CSettingsStore(const std::string& filePath)
    : m_settings(std::make_unique<QSettings>(ToQString(filePath), QSettings::IniFormat)) {}

// Defined here rather than in the header because unique_ptr needs the complete QSettings type to
// delete it.
CSettingsStore::~CSettingsStore() = default;

// Goes through the name once, so the percent signs it adds are not escaped again: "a/b%" becomes
// "a%2Fb%25". A lone "%" can stand for the empty name because a real "%" turns into "%25".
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
    // The percent sign has to come last. The name "%2F" is kept as "%252F"; undoing "%25" first
    // would give "%2F", which the slash step would then turn into "/".
    name.replace(QLatin1String("%25"), QLatin1String("%"));
    return name.toStdString();
}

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
    // Read as 64 bits so that an unsigned number above the int range is accepted: 4294967295 comes
    // back as -1. Digits stored as text, as in an INI file, convert too.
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
    // Only an absent entry gives the default; an entry stored as an empty text is returned empty.
    if (!value.isValid()) {
        return defaultValue;
    }
    return value.toString().toStdString();
}

void CSettingsStore::WriteInt(const std::string& section, const std::string& entry, int value) {
    m_settings->setValue(Key(section, entry), value);
}

void CSettingsStore::WriteString(const std::string& section, const std::string& entry,
                                 const std::string& value) {
    m_settings->setValue(Key(section, entry), ToQString(value));
}

void CSettingsStore::DeleteEntry(const std::string& section, const std::string& entry) {
    m_settings->remove(Key(section, entry));
}

void CSettingsStore::DeleteSection(const std::string& section) {
    // The escaped name is never empty, so this never removes the whole store.
    m_settings->remove(EscapeName(section));
}

// QSettings also picks up changes that other processes have made to the store meanwhile.
void CSettingsStore::Sync() {
    m_settings->sync();
}

std::string CSettingsStore::Location() const {
    return m_settings->fileName().toStdString();
}

}  // namespace vexalo
