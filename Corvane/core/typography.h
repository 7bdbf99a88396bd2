#pragma once

// French line breaking for the texts the views show, the daemon's and the app's own: the text
// stays the same to read, only where a line may end changes.
#include <QString>

namespace corvane::app {

// A space inside « » and before : ; ? ! becomes a no-break space; the hyphen before a pronoun
// ("ouvrez-le") and a path's leading "/" are joined to what follows; a short last word is kept
// with the word before it, so that it never stands alone on the last line.
QString frenchTypography(const QString& text);

}  // namespace corvane::app
