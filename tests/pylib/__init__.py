"""What the Python window tests and benchmarks share: the WebDriver client (webdriver),
the check harness (checks) and the stand-in for the desktop's URL handler (url_handler).
Every user runs as a module from the project root, e.g. python3 -m tests.smoke.smoke."""
