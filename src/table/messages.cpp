/*
 * Sends user messages and yes/no questions either to a modal message box or, when one is
 * installed, to a replaceable hook, and turns exception messages into text that can be shown. Each
 * hook lives in a function-local static, so it exists from first use, and installing one returns
 * the hook it replaced.
 */
#include "table/messages.h"

#include <QMessageBox>
#include <QStringDecoder>

#include "engine/codepage.h"

namespace tabvue::gui {

namespace {
MessageHook& hook() {
    static MessageHook h;
    return h;
}
QuestionHook& questionHook() {
    static QuestionHook h;
    return h;
}
} // namespace

void showMessage(QWidget* parent, const QString& text) {
    if (hook()) {
        hook()(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tabvue"), text, QMessageBox::Ok, parent);
    box.exec();
}

MessageHook setMessageHook(MessageHook h) {
    MessageHook previous = std::move(hook());
    hook() = std::move(h);
    return previous;
}

bool askQuestion(QWidget* parent, const QString& text) {
    if (questionHook())
        return questionHook()(text);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Tabvue"), text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QuestionHook setQuestionHook(QuestionHook h) {
    QuestionHook previous = std::move(questionHook());
    questionHook() = std::move(h);
    return previous;
}

// Tries strict UTF-8 first. If any sequence is invalid, it decodes with the code page that
// engine::ansiCodePage names, and if that throws it falls back to Latin-1, which maps every byte
// to a character.
QString errorText(const std::exception& e) {
    const QByteArray bytes(e.what());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    try {
        return QString::fromStdString(engine::codePage(engine::ansiCodePage()).decode(bytes.toStdString()));
    } catch (...) {
        return QString::fromLatin1(bytes);
    }
}

} // namespace tabvue::gui
