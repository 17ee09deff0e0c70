"""trelvik view: a device in the browser (live video, recordings, pictures, settings), served
by a small web server on the trelvik package."""
