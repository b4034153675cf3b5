// The two Linux back ends as the chooser sees them: each makes its widget set without connecting.
#pragma once

#include "platform/widgetset.h"

#include <memory>

std::unique_ptr<TWidgetSet> CreateX11WidgetSet();
std::unique_ptr<TWidgetSet> CreateWaylandWidgetSet();
