"""The test gateway: the server side of the gateway channel protocol and the session API,
an independent implementation for end-to-end tests of the client."""

from .api import Commands, GatewayError, GatewayProcess, TestGateway  # noqa: F401
from .fixtures import Fixtures, generate as generate_fixtures  # noqa: F401
from .scenario import Scenario  # noqa: F401
from .settings import Settings, default_settings  # noqa: F401

__all__ = ["Commands", "GatewayError", "GatewayProcess", "TestGateway", "Fixtures",
           "generate_fixtures", "Scenario", "Settings", "default_settings"]
