#pragma once
// Paints a planned label: white ground, black texts, and the codes' modules as whole-dot
// rectangles (no smoothing), in a coordinate system of printer dots.
#include <QImage>
#include <QPainter>

#include "label/LabelPlan.h"

void PaintLabel(QPainter& painter, const TLabelPlan& plan, const QString& fontFamily);

// The label as an image of plan.width x plan.height dots, its resolution set to the plan's.
QImage LabelImage(const TLabelPlan& plan, const QString& fontFamily);
