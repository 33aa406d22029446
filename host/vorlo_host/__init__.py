"""vorlo-server: runs the vorlo light server as a service, optionally with a scene built at start."""
