// Exact font sizes for generated forms: .ui files hold integer point sizes only, so each widget
// also carries its real size (14.25, 10.5, 27.75 ...) in the dynamic property "pointSizeF".
#pragma once

class QWidget;

// Name of the dynamic property that holds a widget's exact point size.
inline constexpr char kPointSizeProperty[] = "pointSizeF";

// Gives the form and every widget in it that carries "pointSizeF" that point size.
// Call once, right after setupUi().
void ApplyMainFormFonts(QWidget* form);
