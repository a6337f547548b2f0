// A bare hidden GLFW window with an OpenGL 3 context that drew one frame, then waits for its
// standard input to end: the baseline of the standby overlay's footprint.
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <unistd.h>

int main() {
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* w = glfwCreateWindow(16, 16, "bare", nullptr, nullptr);
    if (!w) return 1;
    glfwMakeContextCurrent(w);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(w);
    std::puts("ready");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    glfwDestroyWindow(w);
    glfwTerminate();
    return 0;
}
