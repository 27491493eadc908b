/*
 * Splits a filter expression into a flat list of tokens in one left-to-right pass, always ending
 * with an End token. Each token keeps its 1-based position and a view of its spelling into the
 * source, so the source text must outlive the returned tokens. At each byte the tests run in a
 * fixed order: blanks, names, numbers, quoted or bracketed text, dotted words such as .AND., then
 * one- or two-character operators. Any other byte makes fail throw an Error that names the
 * character and its position.
 */
#include "engine/error.h"
#include "engine/expr/lexer.h"

namespace tabvue::engine::expr {

// Every caller passes a 1-based position, so the message counts characters the way a user reads
// them.
void fail(const std::string& what, std::size_t pos) {
    throw Error("Invalid Query Expression\n" + what + " at position " + std::to_string(pos));
}

namespace {

bool isNameStart(unsigned char c) {
    // Bytes from 0x80 up count as letters, so a multi-byte encoded character stays inside a name
    // instead of raising an error.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Only a-z are folded, so the second argument must already be upper case; "and" matches "AND", but
// nothing matches "and".
bool equalsUpper(std::string_view s, std::string_view upper) {
    if (s.size() != upper.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        if (c != upper[i])
            return false;
    }
    return true;
}

// A printable ASCII byte comes back quoted, as 'x'; any other byte comes back as two hex digits,
// as 0x09 for a tab.
std::string printable(unsigned char c) {
    if (c >= 0x20 && c < 0x7F)
        return std::string("'") + static_cast<char>(c) + "'";
    static const char hex[] = "0123456789ABCDEF";
    return std::string("0x") + hex[c >> 4] + hex[c & 15];
}

} // namespace

std::vector<Token> tokenize(std::string_view src) {
    std::vector<Token> out;
    // Reading through unsigned char keeps tests such as c >= 0x80 and c <= ' ' correct where plain
    // char is signed.
    const auto* s = reinterpret_cast<const unsigned char*>(src.data());
    const std::size_t n = src.size();
    std::size_t i = 0;
    auto push = [&](Tok kind, std::size_t start, std::size_t len) {
        Token t;
        t.kind = kind;
        // One is added here so every token position is 1-based; the spelling is a view into src,
        // not a copy.
        t.pos = start + 1;
        t.spelling = src.substr(start, len);
        out.push_back(std::move(t));
    };
    while (i < n) {
        const unsigned char c = s[i];
        const std::size_t start = i;
        // Every control byte counts as a blank along with the space, including tab, newline and
        // NUL.
        if (c <= ' ') {
            ++i;
            continue;
        }
        if (isNameStart(c)) {
            while (i < n && isNameChar(s[i]))
                ++i;
            push(Tok::Name, start, i - start);
            continue;
        }
        // A leading '.' starts a number only when a digit follows, so ".5" is a number while ".T."
        // goes on to the dotted-word branch.
        if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(s[i + 1]))) {
            while (i < n && isDigit(s[i]))
                ++i;
            // "1.AND." is the number 1 and .AND., not 1. followed by AND.
            const bool wordFollows = i + 1 < n && ((s[i + 1] >= 'A' && s[i + 1] <= 'Z') || (s[i + 1] >= 'a' && s[i + 1] <= 'z'));
            // For "1.AND." the digits stop at the '.', and 'A' follows it, so the dot is left
            // alone: the number is "1" and ".AND." is read next. For "1.5" nothing follows as a
            // word, so the fraction is taken.
            if (i < n && s[i] == '.' && !wordFollows) {
                ++i;
                while (i < n && isDigit(s[i]))
                    ++i;
            }
            // The exponent is taken only when at least one digit follows the optional sign: "2e+3"
            // is one number, while in "2e" i stays on the 'e'.
            if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                std::size_t j = i + 1;
                if (j < n && (s[j] == '+' || s[j] == '-'))
                    ++j;
                if (j < n && isDigit(s[j])) {
                    while (j < n && isDigit(s[j]))
                        ++j;
                    i = j;
                }
            }
            // A letter or underscore right after a number, as in "12ab" or the "2e" above, is an
            // error rather than two tokens.
            if (i < n && isNameStart(s[i]))
                fail("Unexpected character " + printable(s[i]), i + 1);
            push(Tok::Number, start, i - start);
            continue;
        }
        if (c == '\'' || c == '"' || c == '[') {
            // Brackets have no doubling rule: "[a]]" ends at the first ']' and leaves a stray ']'
            // that fails as an unknown character.
            const char close = c == '[' ? ']' : static_cast<char>(c);
            std::string value;
            ++i;
            for (;;) {
                if (i >= n)
                    fail("Unterminated text", start + 1);
                if (s[i] == static_cast<unsigned char>(close)) {
                    // A doubled quote inside quotes stands for the quote itself.
                    if (c != '[' && i + 1 < n && s[i + 1] == static_cast<unsigned char>(close)) {
                        value += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += static_cast<char>(s[i++]);
            }
            // The spelling spans the delimiters while text holds the unescaped value: 'it''s' has
            // a 7-character spelling and the text it's.
            push(Tok::Text, start, i - start);
            out.back().text = std::move(value);
            continue;
        }
        if (c == '.') {
            // .T. .F. .Y. .N. .AND. .OR. .NOT.
            std::size_t j = i + 1;
            // At most four letters are scanned after the dot, so .AND. and .NOT. fit, but a longer
            // word such as .FALSE. never reaches its closing dot and ends in the error below.
            while (j < n && j - i <= 4 && ((s[j] >= 'A' && s[j] <= 'Z') || (s[j] >= 'a' && s[j] <= 'z')))
                ++j;
            // Requiring j > i + 1 means at least one letter, so ".." and ". " are rejected.
            if (j < n && j > i + 1 && s[j] == '.') {
                std::string_view word = src.substr(i + 1, j - i - 1);
                Tok kind = Tok::End;
                if (equalsUpper(word, "T") || equalsUpper(word, "Y"))
                    kind = Tok::True;
                else if (equalsUpper(word, "F") || equalsUpper(word, "N"))
                    kind = Tok::False;
                else if (equalsUpper(word, "AND"))
                    kind = Tok::And;
                else if (equalsUpper(word, "OR"))
                    kind = Tok::Or;
                else if (equalsUpper(word, "NOT"))
                    kind = Tok::Not;
                if (kind != Tok::End) {
                    i = j + 1;
                    push(kind, start, i - start);
                    continue;
                }
            }
            // A lone dot, or a dotted word that is not in the list, fails at the dot's own
            // position.
            fail("Unexpected character '.'", start + 1);
        }
        // At the last character next is 0, so every two-character test below simply fails and the
        // one-character token is chosen.
        const unsigned char next = i + 1 < n ? s[i + 1] : 0;
        Tok kind;
        std::size_t len = 1;
        // Two-character operators are preferred where they exist: "<=" is one Le token, not Lt
        // followed by Eq.
        switch (c) {
        case '(': kind = Tok::LParen; break;
        case ')': kind = Tok::RParen; break;
        case ',': kind = Tok::Comma; break;
        case '$': kind = Tok::Dollar; break;
        case '+': kind = Tok::Plus; break;
        case '-':
            kind = next == '>' ? Tok::Arrow : Tok::Minus;
            len = next == '>' ? 2 : 1;
            break;
        case '*': kind = Tok::Star; break;
        case '/': kind = Tok::Slash; break;
        case '#': kind = Tok::Ne; break;
        case '=':
            kind = next == '=' ? Tok::EqEq : Tok::Eq;
            len = next == '=' ? 2 : 1;
            break;
        case '!':
            kind = next == '=' ? Tok::Ne : Tok::Not;
            len = next == '=' ? 2 : 1;
            break;
        case '<':
            if (next == '>') {
                kind = Tok::Ne;
                len = 2;
            } else if (next == '=') {
                kind = Tok::Le;
                len = 2;
            } else {
                kind = Tok::Lt;
            }
            break;
        case '>':
            kind = next == '=' ? Tok::Ge : Tok::Gt;
            len = next == '=' ? 2 : 1;
            break;
        default:
            // fail never returns, so kind is always set before it is used below.
            fail("Unexpected character " + printable(c), start + 1);
        }
        i += len;
        push(kind, start, len);
    }
    Token end;
    end.kind = Tok::End;
    // The End token sits one past the last character, so a parser error at the end of input points
    // just after the text.
    end.pos = n + 1;
    out.push_back(std::move(end));
    return out;
}

} // namespace tabvue::engine::expr
