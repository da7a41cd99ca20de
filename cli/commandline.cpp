#include "cli/commandline.h"

#include "cli/command.h"

#include <QCommandLineOption>

#include <utility>

namespace parketon::cli {

namespace {

// "  -h, --help", "  --tile <WxH>", "  --skip-blank[=TOL]": what an option's entry starts with.
QString EntryTitle(const DeclaredOption& option) {
    QStringList names;
    for (const QString& name : option.names)
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString title = QStringLiteral("  ") + names.join(QStringLiteral(", "));
    if (option.takes == Takes::Value) title += QStringLiteral(" <%1>").arg(option.valueName);
    if (option.takes == Takes::JoinedValue) title += QStringLiteral("[=%1]").arg(option.valueName);
    return title;
}

// An entry as GNU tools lay it out: the title, and the description from a fixed column, on the
// title's line when it leaves two spaces, else from the next; wrapped lines hang at that column.
void AddEntry(QString& help, const QString& title, const QString& description) {
    constexpr int kColumn = CommandLine::kDescriptionColumn;
    const QStringList lines = WrapWords(description, CommandLine::kWidth - kColumn);
    const QString indent(kColumn, u' ');
    if (title.size() + 2 <= kColumn) {
        help += title.leftJustified(kColumn) + lines.value(0) + u'\n';
    } else {
        help += title + u'\n' + indent + lines.value(0) + u'\n';
    }
    for (qsizetype k = 1; k < lines.size(); ++k) help += indent + lines.at(k) + u'\n';
}

}  // namespace

QStringList WrapWords(const QString& text, int width) {
    QStringList lines;
    QStringList line;  // the words of the line being filled
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.join(u' ').size() + 1 + word.size() > width) {
            // The next line may not start with a dash: words go down from the end of this one
            // until it does not, while they fit and this one keeps a word.
            QStringList carried{word};
            while (carried.front().startsWith(u'-') && line.size() > 1 &&
                   line.back().size() + 1 + carried.join(u' ').size() <= width) {
                carried.prepend(line.takeLast());
            }
            lines << line.join(u' ');
            carried.removeLast();
            line = carried;
        }
        line << word;
    }
    if (!line.isEmpty()) lines << line.join(u' ');
    return lines;
}

CommandLine::CommandLine(QString program, QStringList intro)
    : program_(std::move(program)), intro_(std::move(intro)) {
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

int CommandLine::addSection(const QString& title) {
    sections_ << title;
    return static_cast<int>(sections_.size() - 1);
}

Option CommandLine::add(DeclaredOption option) {
    if (option.takes == Takes::Nothing) {
        parser_.addOption(QCommandLineOption(option.names, option.description));
    } else {
        parser_.addOption(QCommandLineOption(option.names, option.description, option.valueName));
    }
    Option handle{option.names.back()};
    options_.push_back(std::move(option));
    return handle;
}

Option CommandLine::addSwitch(int section, QStringList names, const QString& description) {
    return add({std::move(names), {}, description, Takes::Nothing, {}, section});
}

Option CommandLine::addValue(int section, const QString& name, const QString& valueName,
                             const QString& description) {
    return add({{name}, valueName, description, Takes::Value, {}, section});
}

Option CommandLine::addRepeatedValue(int section, const QString& name, const QString& valueName,
                                     const QString& description) {
    return add({{name}, valueName, description, Takes::Value, {}, section, true});
}

Option CommandLine::addJoinedValue(int section, const QString& name, const QString& valueName,
                                   const QString& whenAlone, const QString& description) {
    return add({{name}, valueName, description, Takes::JoinedValue, whenAlone, section});
}

void CommandLine::addArgument(const QString& name, const QString& description) {
    arguments_.push_back({name, description});
}

void CommandLine::parse(const QStringList& arguments) {
    // An option whose value is only joined to it is handed to Qt with the value it stands
    // for alone, so that Qt never takes the next argument as its value.
    QStringList given = arguments;
    for (qsizetype k = 1; k < given.size(); ++k) {
        if (given.at(k) == u"--") break;
        for (const DeclaredOption& option : options_) {
            if (option.takes != Takes::JoinedValue) continue;
            const QString& name = option.names.back();
            if (given.at(k) == QStringLiteral("--") + name || given.at(k) == u'-' + name)
                given[k] = QStringLiteral("--%1=%2").arg(name, option.whenAlone);
        }
    }
    if (!parser_.parse(given)) throw UsageError(parser_.errorText());
}

bool CommandLine::isSet(const Option& option) const {
    return parser_.isSet(option.name);
}

QString CommandLine::value(const Option& option) const {
    return parser_.value(option.name);
}

QStringList CommandLine::values(const Option& option) const {
    return parser_.values(option.name);
}

bool CommandLine::repeatable(const QString& name) const {
    for (const DeclaredOption& option : options_) {
        if (option.names.contains(name)) return option.repeatable;
    }
    return false;
}

QStringList CommandLine::positionalArguments() const {
    return parser_.positionalArguments();
}

QStringList CommandLine::givenOptions() const {
    return parser_.optionNames();
}

QString CommandLine::helpText() const {
    QStringList usage{QStringLiteral("Usage:"), program_, QStringLiteral("[options]")};
    for (const DeclaredArgument& argument : arguments_) usage << argument.name;
    QString help = usage.join(u' ') + u'\n';
    for (qsizetype k = 0; k < intro_.size(); ++k) {
        if (k > 0) help += u'\n';
        help += WrapWords(intro_.at(k), kWidth).join(u'\n') + u'\n';
    }
    if (!arguments_.empty()) {
        help += QStringLiteral("\nArguments:\n");
        for (const DeclaredArgument& argument : arguments_)
            AddEntry(help, QStringLiteral("  ") + argument.name, argument.description);
    }
    for (qsizetype section = 0; section < sections_.size(); ++section) {
        help += u'\n' + sections_.at(section) + QStringLiteral(":\n");
        for (const DeclaredOption& option : options_) {
            if (option.section == section) AddEntry(help, EntryTitle(option), option.description);
        }
    }
    return help;
}

}  // namespace parketon::cli
