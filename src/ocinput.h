// ocinput.h -- keyboard and mouse callbacks
#pragma once

class Input {
public:
    Input();
    ~Input();

    int last_x;
    int last_y;
};

void keyPressed(unsigned char key, int x, int y);
void specialKeyPressed(int key, int x, int y);
void mouseButton(int button, int state, int x, int y);
void mouseMotion(int x, int y);

extern Input *input;
