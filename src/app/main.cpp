// The vexalo program: one window for the focus analysis of star images.

#include "app/CVexaloApp.h"

int main(int argc, char** argv) {
    vexalo::CVexaloApp app(argc, argv);
    return app.InitInstance();
}
