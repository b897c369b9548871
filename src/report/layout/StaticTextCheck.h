// Characters of a template's own texts that no installed font has, for `varneloctl check`: what
// its data brings is only known when the report runs, whose warnings name those.
#pragma once

#include "report/template/Template.h"

#include <QStringList>

namespace varnelo::report {

// One line per character, at the first memo whose text (outside its [expressions]) holds it.
QStringList missingCharacterLines(const Template& t);

} // namespace varnelo::report
