import { answer } from "./math-M3n4O5p6.js";

self.onmessage = (event) => self.postMessage(answer(event.data));
