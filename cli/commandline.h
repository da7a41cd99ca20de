#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <vector>

namespace parketon::cli {

/** A declared option as the code that reads it names it: by its long name. */
struct Option {
    QString name;
};

/** What an option takes after its name. */
enum class Takes {
    Nothing,      ///< a switch
    Value,        ///< --name VALUE or --name=VALUE
    JoinedValue,  ///< --name alone, or --name=VALUE: the next argument is never its value
};

/** One option as it was declared, and as --help lists it. */
struct DeclaredOption {
    QStringList names;  // short (one letter) before long: "h", "help"
    QString valueName;  // what --help shows for the value: <WxH>, [=TOL]
    QString description;
    Takes takes = Takes::Nothing;
    QString whenAlone;  // Takes::JoinedValue: the value the name alone stands for
    int section = 0;
    bool repeatable = false;  // may be given more than once (values() has each)
};

/** A positional argument, for --help alone (the tool reads positionalArguments()). */
struct DeclaredArgument {
    QString name;  // "PICTURE..."
    QString description;
};

/**
 * A tool's command line, declared once: each option with its names, value, description and
 * the section of --help it belongs to. It parses the arguments GNU style (through
 * QCommandLineParser, single-dash words read as long options) and lays out --help in sections
 * at 80 columns, from which help2man makes the man page at build time.
 */
class CommandLine {
public:
    /** `intro`: the paragraphs under the usage line, each wrapped to the width of --help. */
    CommandLine(QString program, QStringList intro);
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    /** A section of --help, listed in the order added; returns it for the options in it. */
    int addSection(const QString& title);
    /** A switch; `names` short (one letter) before long. */
    Option addSwitch(int section, QStringList names, const QString& description);
    /** An option with a value, shown as --name <VALUE>. */
    Option addValue(int section, const QString& name, const QString& valueName,
                    const QString& description);
    /** As addValue, for an option that may be given more than once (--mask A=a --mask B=b). */
    Option addRepeatedValue(int section, const QString& name, const QString& valueName,
                            const QString& description);
    /**
     * An option whose value can only be joined to it, shown as --name[=VALUE]: alone it stands
     * for `whenAlone`, and the argument after it stays an argument of its own.
     */
    Option addJoinedValue(int section, const QString& name, const QString& valueName,
                          const QString& whenAlone, const QString& description);
    /** A positional argument, listed under "Arguments:". */
    void addArgument(const QString& name, const QString& description);

    /**
     * Reads `arguments` (the program's name first). UsageError with Qt's message for an
     * unknown option or a missing value.
     */
    void parse(const QStringList& arguments);
    bool isSet(const Option& option) const;
    QString value(const Option& option) const;
    /** Every value of an option, in the order given. */
    QStringList values(const Option& option) const;
    /** Whether the option of long name `name` may be given more than once. */
    bool repeatable(const QString& name) const;
    QStringList positionalArguments() const;
    /** The options given, each as often as given. */
    QStringList givenOptions() const;

    /** --help: usage, intro, arguments and each section's options; every line fits 80 columns. */
    QString helpText() const;

    const QString& program() const { return program_; }
    const QStringList& sections() const { return sections_; }
    const std::vector<DeclaredOption>& options() const { return options_; }
    const std::vector<DeclaredArgument>& arguments() const { return arguments_; }

    /** --help's width, and the column where every option's description starts. */
    static constexpr int kWidth = 80;
    static constexpr int kDescriptionColumn = 30;

private:
    Option add(DeclaredOption option);

    QString program_;
    QStringList intro_;
    QStringList sections_;
    std::vector<DeclaredOption> options_;
    std::vector<DeclaredArgument> arguments_;
    QCommandLineParser parser_;
};

/**
 * `text` in lines of at most `width` characters, broken at spaces (a word longer than the
 * width stands alone). No line but the first starts with a dash: help2man would read a line
 * starting "--background" as an option of its own, so the word before goes down with it.
 */
QStringList WrapWords(const QString& text, int width);

}  // namespace parketon::cli
