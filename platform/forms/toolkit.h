#pragma once

#include <QApplication>
#include <memory>

// Creates the toolkit's application object, connected to the display.
std::unique_ptr<QApplication> CreateToolkit(int& argc, char** argv);
