/*
 * Turns the UTF-8 text found for a string number into a QString.
 */
#include "resources/StringTable.h"

namespace vexalo {

QString LoadVexaloString(int id) {
    return QString::fromUtf8(LoadStringText(id));
}

}  // namespace vexalo
