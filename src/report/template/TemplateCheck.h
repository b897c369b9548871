// What a template uses that the report engine does not support: one readable line each, for
// `varneloctl check`. The report still runs; these parts are skipped or drawn simplified.
#pragma once

#include "report/template/Template.h"

#include <QStringList>

namespace varnelo::report {

// The script is checked by unsupportedScriptFeatures (report/expressions/Script.h): it takes the
// script's parser.
QStringList unsupportedFeatures(const Template& t);
// Its part about properties of the report, its pages, bands and objects that are read past, each
// line naming the property and what happens instead (UnhonouredProperties.cpp).
QStringList unhonouredProperties(const Template& t);

// True for an empty script or the designer's default "begin end." (any spacing or case).
bool isDefaultScript(const QString& script);

} // namespace varnelo::report
