// Precompiled: the Qt and standard headers that most of our files include, compiled once for
// every target. Marked as a system header: GCC would otherwise lose track of their being
// system headers inside the precompiled state and warn about the standard library's own code.
#pragma GCC system_header

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>
