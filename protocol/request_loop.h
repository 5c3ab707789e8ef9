#pragma once
// The server's main loop: reads each request's two-byte head, checks it,
// marks it on the console and calls its handler; a handler's -1 becomes the
// failure line and the error byte.

void request_loop();
