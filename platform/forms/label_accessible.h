#pragma once
// What a screen reader learns of a label when it asks: its caption as its name
// and as its text. Notices of the caption's changes are in name_notices.h.

// Makes the toolkit read LabelView widgets as labels; by each application as it
// starts, since the toolkit forgets its factories with its application object.
void InstallLabelAccessibleFactory();
