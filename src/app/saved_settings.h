// The per-user store of the window's saved choices: <config>/<executable name>.ini, group "Config".
#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <optional>

class SavedSettings {
  public:
    SavedSettings()
        : m_store(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::applicationName()) {
        m_store.beginGroup(QStringLiteral("Config"));
    }
    // The saved position, or nullopt when it is absent-and-defaulted badly or not a number.
    std::optional<int> Position(const char* key) {
        bool ok = false;
        const int value =
            m_store.value(QLatin1String(key), QStringLiteral("0")).toString().trimmed().toInt(&ok);
        if (!ok) return std::nullopt;
        return value;
    }
    void SetPosition(const char* key, int position) {
        m_store.setValue(QLatin1String(key), QString::number(position));
    }
    QString Text(const char* key) { return m_store.value(QLatin1String(key)).toString(); }
    // An empty text removes the key.
    void SetText(const char* key, const QString& text) {
        if (text.isEmpty())
            m_store.remove(QLatin1String(key));
        else
            m_store.setValue(QLatin1String(key), text);
    }

  private:
    QSettings m_store;
};
