#pragma once

#include <string>
#include <string_view>

class QTextEdit;

namespace vexalo {

struct RichText;

// The QuickStart text's rich-text document around a body: a fixed header (font table, colour
// table, tab stops every quarter inch, 10 point Arial), the body as it stands, and the trailer
// that ends its last paragraph.
std::string QuickStartDocument(std::string_view body);
// The document with string-table entry 211 as its body; without that entry it is the empty
// document.
std::string QuickStartDocument();

// Replaces the view's content by the rich text, with its tab stops on every paragraph and its
// default tab width beyond them.
void ShowRichText(QTextEdit& view, const RichText& text);

// The QuickStart document converted and shown in the view.
void ShowQuickStartText(QTextEdit& view);

}  // namespace vexalo
