#pragma once
// Facts about this machine and its user: user names from the password database, the
// model from DMI, the processor from /proc/cpuinfo, the distribution from /etc/os-release,
// the kernel, and the desktop's mail handler (xdg-mime). Tests install a fake.
#include <QMap>
#include <QString>
#include <memory>
#include <optional>

namespace SysInfoParse {
// KEY=value lines; values may be quoted ("..." or '...', with \-escapes in double quotes).
QMap<QString, QString> osRelease(const QByteArray& text);
// PRETTY_NAME, else NAME + " " + VERSION, else NAME; empty when none.
QString distributionName(const QByteArray& osReleaseText);
// The first "model name" (x86), else "Processor"/"Hardware"/"cpu" (ARM, POWER) value.
QString cpuModel(const QByteArray& cpuinfoText);
// The answer of `xdg-mime query default x-scheme-handler/mailto`: the desktop id on its
// first line, or empty when the line is no desktop id.
QString mailtoHandler(const QString& output);
// The full name in a GECOS field: the text before the first comma.
QString gecosFullName(const QString& gecos);
}  // namespace SysInfoParse

class SystemFacts {
public:
    virtual ~SystemFacts() = default;
    // nullopt when the password database has no entry for this user.
    virtual std::optional<QString> shortUserName() const = 0;
    virtual std::optional<QString> fullUserName() const = 0;
    virtual QString model() const = 0;           // DMI product name, else the architecture
    virtual QByteArray cpuInfo() const = 0;      // /proc/cpuinfo
    virtual bool bigEndian() const = 0;
    virtual QString machine() const = 0;         // the CPU architecture ("x86_64", "ppc64")
    virtual QByteArray osRelease() const = 0;    // /etc/os-release (or /usr/lib/os-release)
    virtual QString kernel() const = 0;          // "linux 6.1.0-18-amd64"
    // The mail handler's desktop id ("thunderbird.desktop"); empty when none is set or
    // xdg-mime is missing.
    virtual QString mailtoHandler() const = 0;

    static std::shared_ptr<SystemFacts> current();
    static void setCurrent(std::shared_ptr<SystemFacts> facts);  // nullptr restores the real one
};

class LinuxSystemFacts : public SystemFacts {
public:
    // `root` prefixes the files read (tests point it at a folder of fixtures).
    explicit LinuxSystemFacts(QString root = QString()) : root_(std::move(root)) {}
    std::optional<QString> shortUserName() const override;
    std::optional<QString> fullUserName() const override;
    QString model() const override;
    QByteArray cpuInfo() const override;
    bool bigEndian() const override;
    QString machine() const override;
    QByteArray osRelease() const override;
    QString kernel() const override;
    QString mailtoHandler() const override;

private:
    QByteArray read(const QString& path) const;
    QString root_;
};

class FakeSystemFacts : public SystemFacts {
public:
    std::optional<QString> shortUserName() const override { return shortName; }
    std::optional<QString> fullUserName() const override { return fullName; }
    QString model() const override { return modelText; }
    QByteArray cpuInfo() const override { return cpuinfo; }
    bool bigEndian() const override { return isBigEndian; }
    QString machine() const override { return machineText; }
    QByteArray osRelease() const override { return osReleaseText; }
    QString kernel() const override { return kernelText; }
    QString mailtoHandler() const override { return mailto; }

    std::optional<QString> shortName = QStringLiteral("tester");
    std::optional<QString> fullName = QStringLiteral("Test User");
    QString modelText = QStringLiteral("Test Machine");
    QByteArray cpuinfo = "model name\t: Test CPU\n";
    bool isBigEndian = false;
    QString machineText = QStringLiteral("x86_64");
    QByteArray osReleaseText = "PRETTY_NAME=\"Test Linux 1\"\n";
    QString kernelText = QStringLiteral("linux 6.0");
    QString mailto;
};
