/** Host of the relay service, fixed when the front-end is built. */
declare const __RELAY_API_HOST__: string;
